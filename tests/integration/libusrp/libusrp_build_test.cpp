// A build against the real libusrp lays out none of the simulator's placeholder images beside
// its deliverables: libusrp loads the real ones from $USRP_PATH/rev4, else from its own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(LibusrpBuild, LaysOutNoSimulatedImagesBesideTheDeliverables) {
  // What a placeholder begins with, taken from the simulator's own images.
  const std::string marker = "orvane simulated USRP1 image:";
  for (const auto &image : fs::directory_iterator(ORVANE_SIMULATED_IMAGES))
    ASSERT_EQ(firstLine(image.path()).rfind(marker, 0), 0u) << image.path();
  ASSERT_TRUE(fs::is_directory(fs::path(ORVANE_TOOLBOX_DIR) / "mex"));
  for (const auto &entry : fs::recursive_directory_iterator(ORVANE_TOOLBOX_DIR)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(firstLine(entry.path()).find(marker), std::string::npos) << entry.path();
    EXPECT_FALSE(fs::exists(fs::path(ORVANE_SIMULATED_IMAGES) / entry.path().filename()))
        << entry.path() << " has the name of a simulated image";
  }
}

}  // namespace
