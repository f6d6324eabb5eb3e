#include "page_writer.h"

namespace calibrate {

image::Status writePage(const PageInput&, const std::string& path) {
  return image::Error{"write " + path + ": the calibration page is not built yet"};
}

}  // namespace calibrate
