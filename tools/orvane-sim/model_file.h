// Reading a model file (YAML) into an emulated Simulink model. Every mistake in the file is
// reported as a FileError naming the file, the line and the key, so that the user can find it.
#ifndef ORVANE_SIM_MODEL_FILE_H
#define ORVANE_SIM_MODEL_FILE_H

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/simulink.h"
#include "radios.h"

namespace orvane::sim {

// "FILE:LINE: KEY: MESSAGE" (LINE counts from 1; KEY is the path of the key, blocks[2].type).
class FileError : public std::runtime_error {
 public:
  FileError(const std::string &file, int line, const std::string &key, const std::string &message);
};

// A place in the model file, for diagnostics that can only be made later (after model update).
struct Place {
  int line = 0;  // from 1
  std::string key;
};

struct LineEntry {
  simulink::Line line;
  Place from, to;  // where the two endpoints stand in the file
};

struct ModelFile {
  std::string path;
  std::shared_ptr<simulink::Model> model;
  int64_t steps = 10;
  YAML::Node root;
  RadioConfiguration radios;  // from the keys of radioKeys()
  std::vector<LineEntry> lines;

  // Throws FileError at a place of this file.
  [[noreturn]] void fail(const Place &place, const std::string &message) const;
};

ModelFile loadModelFile(const std::string &path);

}  // namespace orvane::sim

#endif
