// The product's entries in the machine registry, written through reg.exe.
#pragma once

#include <string>

#include "base/error.h"
#include "windows/product_url.h"  // kProductUrl, written as "URLInfoAbout"

namespace norvane {

// Writes the uninstall entry and the product key ("register Windows: %s" on
// the first refused row). Reads the game folder path for CS16Path.
[[nodiscard]] Status registerProduct(const std::string& installDir, bool integrated);
// Deletes both keys; reports nothing.
void unregisterProduct();

}  // namespace norvane
