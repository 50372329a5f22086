#pragma once
// Japanese descriptions of the operating system's and the database's failures,
// so that every reason the user reads is in the window's language.
#include <filesystem>
#include <string>
#include <system_error>

namespace zor15 {

// The reason in Japanese for the common reasons; any other keeps the system's wording.
std::string describe(const std::error_code& error);
// The reason and the path it concerns.
std::string describe(const std::filesystem::filesystem_error& error);

#ifdef _WIN32
// A Windows error code (GetLastError, WSAGetLastError) in Japanese: the
// program's own words for the common reasons, else the system's Japanese
// description where it has one, else the code in a Japanese sentence.
std::string describe_system_error(unsigned long code);
#endif

}  // namespace zor15
