#include "assets/embedded_assets.h"

#define NORVANE_ASSET(name, fn)                                                        \
  extern "C" const char norvane_asset_##name##_begin[], norvane_asset_##name##_end[]; \
  std::string_view fn() {                                                              \
    return std::string_view(norvane_asset_##name##_begin,                              \
                            static_cast<size_t>(norvane_asset_##name##_end - norvane_asset_##name##_begin)); \
  }

namespace norvane::assets {

NORVANE_ASSET(launcher, launcherExecutable)
NORVANE_ASSET(product_icon, productIcon)
NORVANE_ASSET(cs16_icon, cs16Icon)
NORVANE_ASSET(cs2_icon, cs2Icon)
NORVANE_ASSET(installer_readme, installerReadme)
NORVANE_ASSET(changelog, changelog)
NORVANE_ASSET(payload, payloadArchive)
NORVANE_ASSET(detect_script, detectionScript)

}  // namespace norvane::assets
