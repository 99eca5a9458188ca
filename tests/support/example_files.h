// The text of a file of examples/ (the folder the test target names in
// QEL_EXAMPLES_DIR), read as bytes; empty when it cannot be read.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qel::test {

inline std::string ReadExample(const char* name) {
  std::ifstream in(std::string(QEL_EXAMPLES_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qel::test
