// Path-variable expansion ("%Tarnsafe%\x", "%desktop%\y", "%CSIDL_APPDATA%\z", "%TEMP%\w")
// and the Tarnsafe folder, the installation folder of the maker's security product.
#pragma once

#include <string>

namespace os {

// Expands the one path variable a text starts its path with; see path_variables.cpp for the
// rules. Text without '%' is returned unchanged; expansion never fails.
std::string expand_path_variables(const std::string& text);

// The Tarnsafe folder, empty when unknown. Computed on first use and kept for the rest of
// the process once found.
std::u16string tarnsafe_folder();

// The Tarnsafe folder joined with a relative name ("TarnBase.dll"); forward slashes become
// backslashes, leading backslashes of the name are dropped, and the two are combined with the
// PathCombine rule. With no Tarnsafe folder known the result is the relative name.
std::u16string tarnsafe_file(const std::u16string& relative);

// The Tarnsafe folder as it follows from the program's own path (the second way of finding
// it): the folder holding the program when it is named "TarnSafe", the parent of a folder
// named "Appbay", the grandparent of one named "Brisk", or the parent when that is named
// "TarnSafe" (names compared exactly). Empty when none applies.
std::u16string tarnsafe_folder_from_program(const std::u16string& program_path);

// Forgets the kept Tarnsafe folder (after the machine changed, and in tests).
void forget_tarnsafe_folder();

}  // namespace os
