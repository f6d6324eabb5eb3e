#include <cstdio>

#include "report.h"

int main() {
  // The report appears line by line as it is made, even when piped.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return debug::runReport(stdout, stderr);
}
