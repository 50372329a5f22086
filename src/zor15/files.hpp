#pragma once
// The file-system services the program's rules build on: whole-file reads,
// home folders and the test for "nothing is there". The platform differences
// live here alone.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zor15 {

// A path as UTF-8 text, for the user, Tk and SQLite alike. Never path::string(),
// which is the ANSI code page on Windows and cannot hold every name.
std::string path_text(const std::filesystem::path& path);
// The path a UTF-8 text names.
std::filesystem::path utf8_path(std::string_view utf8);

// An environment variable's value as a path; absent when unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

// The running program's executable, made absolute with links followed.
std::filesystem::path executable_path();

// Whether two names of one path component name the same entry, compared as the
// platform compares file names: on Windows without regard to letter case.
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads a whole file as bytes, closing it on every path. Throws std::system_error
// whose code is the platform's when the file cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path);

// Whether a failed file-system query only means that nothing is there: no such
// entry, a folder on the way that is no folder, a name too long, a loop of links.
bool means_absent(const std::error_code& error);

// The home folder of the current user (empty name) or of the named one; absent
// when it cannot be determined. The own folder comes from HOME when that is set
// and not empty, else from the password database.
std::optional<std::filesystem::path> home_directory(
    const std::filesystem::path::string_type& user = {});

// A leading "~" or "~user" becomes that home folder; an empty path is the
// current working directory; anything else stays as it is. Throws
// std::filesystem::filesystem_error when the home folder cannot be determined.
std::filesystem::path expand_user(const std::filesystem::path& path);

}  // namespace zor15
