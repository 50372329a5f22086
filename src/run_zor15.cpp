/*
 * Passes argc and argv to zor15::entry and exits with its result.
 */
#include "zor15/main.hpp"

int main(int argc, char** argv) {
  return zor15::entry(argc, argv);
}
