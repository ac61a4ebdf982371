// The servers the launcher shows when no settings file overrides them; a build
// setting in the settings file's format (for example
// -DNORVANE_LAUNCHER_SERVERS='"cs16 = A | a.example:27015\ncs2 = B | b.example:27022"'
// in CMAKE_CXX_FLAGS).
#pragma once

#ifndef NORVANE_LAUNCHER_SERVERS
#define NORVANE_LAUNCHER_SERVERS                          \
  "cs16 = Norvane #1 Public | cs16.norvane.sk:27015\n"    \
  "cs16 = Norvane #2 Dust2 | cs16.norvane.sk:27016\n"     \
  "cs16 = Norvane #3 Mix | cs16.norvane.sk:27017\n"       \
  "cs16 = Norvane #4 AWP | cs16.norvane.sk:27018\n"       \
  "cs16 = Norvane #5 Deathmatch | cs16.norvane.sk:27019\n" \
  "cs16 = Norvane #6 Zombie | cs16.norvane.sk:27020\n"    \
  "cs16 = Norvane #7 Surf | cs16.norvane.sk:27021\n"      \
  "cs2 = Norvane CS2 Casual | cs2.norvane.sk:27022\n"
#endif
