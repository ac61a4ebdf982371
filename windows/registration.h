// The product's entries in the machine registry, written through reg.exe.
#pragma once

#include <string>

#include "base/error.h"

// The product web address written as "URLInfoAbout"; a build setting
// (for example -DNORVANE_PRODUCT_URL=\"https://...\" in CMAKE_CXX_FLAGS).
#ifndef NORVANE_PRODUCT_URL
#define NORVANE_PRODUCT_URL "https://norvane.sk"
#endif

namespace norvane {

inline constexpr const char* kProductUrl = NORVANE_PRODUCT_URL;

// Writes the uninstall entry and the product key ("register Windows: %s" on
// the first refused row). Reads the game folder path for CS16Path.
[[nodiscard]] Status registerProduct(const std::string& installDir, bool integrated);
// Deletes both keys; reports nothing.
void unregisterProduct();

}  // namespace norvane
