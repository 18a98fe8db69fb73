// Zandrel: enters new uploads into the BBS's file directories and announces them.
#include <string>
#include <vector>

#include "app/driver.h"

int main(int argc, char** argv) {
  return zandrel::RunZandrel(std::vector<std::string>(argv + 1, argv + argc));
}
