#pragma once
#include <filesystem>
#include <optional>

namespace zor15 {

// The offline persistence smoke test: 0, 10 or 11.
int self_test(std::optional<std::filesystem::path> data_dir);
// Parses the command line (UTF-8), installs the network guard and takes one road.
int main(int argc, char** argv);
// The executable's entry: main over the system's command line as UTF-8. On
// Windows that is read anew as UTF-16 (argv is in the ANSI code page, which
// cannot hold every name); elsewhere argv is taken as it is.
int entry(int argc, char** argv);

}  // namespace zor15
