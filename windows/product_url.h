// The product web address: written by the setup as "URLInfoAbout" and opened
// by the launcher's NORVANE WEB button. A build setting: the CMake cache
// variable NORVANE_PRODUCT_URL defines it for every target.
#pragma once

#ifndef NORVANE_PRODUCT_URL
#define NORVANE_PRODUCT_URL "https://norvane.sk"
#endif

namespace norvane {

inline constexpr const char* kProductUrl = NORVANE_PRODUCT_URL;

}  // namespace norvane
