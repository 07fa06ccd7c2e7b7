#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>

namespace ravlo {

void run() {
  std::fputs("ravlo: the window is not built yet\n", stderr);
  std::exit(1);
}

}  // namespace ravlo
