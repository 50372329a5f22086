#include "zor15/main.hpp"

#include <cstdio>

namespace zor15 {

int main(int, char**) {
  std::fputs("zor15: not built yet\n", stderr);
  return 1;
}

}  // namespace zor15
