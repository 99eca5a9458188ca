// The applications the application sweep's tests run: the gallery's, those
// of the end-to-end tests and those of tests/fuzz/apps, by path.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qel::fuzz {

// The applications of a folder, by path, sorted by name.
inline std::vector<std::string> ApplicationsIn(const char* folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".zv") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::vector<std::string> SweptApplications() {
  std::vector<std::string> paths = ApplicationsIn(QEL_EXAMPLES_DIR);
  for (std::string& path : ApplicationsIn(QEL_E2E_APP_DIR)) paths.push_back(std::move(path));
  for (std::string& path : ApplicationsIn(QEL_FUZZ_APP_DIR)) paths.push_back(std::move(path));
  return paths;
}

}  // namespace qel::fuzz
