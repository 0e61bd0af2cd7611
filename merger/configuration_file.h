// Configuration files: one input name per line.
#pragma once

#include <string>
#include <vector>

// Appends the names listed in the file, in file order: a carriage return right
// before a line feed belongs to the line end; a line shorter than three
// characters with its line feed is dropped; blanks are part of the name.
// False when the file cannot be opened (nothing is appended then).
bool ReadConfigurationFile(const char* path, std::vector<std::string>& names);
