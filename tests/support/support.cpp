/*
 * Test helpers shared by every platform: removing a TempDir, repeating text, reading one number
 * from a SQLite file, whole-file binary reads and writes, and paths fixed when the tests are
 * built. The TempDir destructor first gives the owner full rights on every directory inside, then
 * removes the tree, and it ignores every error, so it never throws.
 */
#include "support/support.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zor15/files.hpp"

namespace zor15::testing {
namespace fs = std::filesystem;

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave folders without permissions behind; give them back first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped because changing their permissions would act on the directory they
    // point to, which may lie outside path_.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // Runs only after the permissions pass, so that remove_all can list and empty directories that a
  // test made unreadable.
  fs::remove_all(path_, ignored);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  // Reserving first means the loop never reallocates; for example, repeat("ab", 3) makes one
  // six-byte buffer and gives "ababab", and zero times gives an empty string.
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

int query_number(const fs::path& database, const std::string& sql) {
  // Opened read-only, so the query cannot change the database it checks.
  SQLite::Database db(zor15::path_text(database), SQLite::OPEN_READONLY);
  // execAndGet takes the first column of the first row the statement returns, so a query such as
  // SELECT COUNT(*) gives its count.
  return db.execAndGet(sql).getInt();
}

void write_file(const fs::path& path, const std::string& bytes) {
  // The file is truncated, so what it held before is replaced by exactly these bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + zor15::path_text(path));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + zor15::path_text(path));
  // The whole stream is copied byte for byte, NULs included, because binary mode does no newline
  // translation.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path zor15_binary() {
  return ZOR15_BINARY;
}

fs::path artifact_dir() {
  fs::path dir = ZOR15_ARTIFACT_DIR;
  // Created on each call; a directory that already exists is kept as it is.
  fs::create_directories(dir);
  return dir;
}

fs::path source_dir() {
  return ZOR15_SOURCE_DIR;
}

}  // namespace zor15::testing
