// Reading a model file (YAML) into an emulated Simulink model. Every mistake in the file is
// reported as a FileError naming the file, the line and the key, so that the user can find it.
#ifndef ORVANE_SIM_MODEL_FILE_H
#define ORVANE_SIM_MODEL_FILE_H

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/simulink.h"
#include "radios.h"

namespace orvane::sim {

// What a model file may be, so that no file can make the reader wait, run for long or exhaust
// memory: a regular file of at most kMaxModelBytes, no more with every alias written out (the
// text's scalars plus one per node), and lists and mappings nested at most kMaxModelNesting deep.
constexpr size_t kMaxModelBytes = 1 << 20;
constexpr int kMaxModelNesting = 100;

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

// Reads and checks the model file at `path`; throws FileError.
ModelFile loadModelFile(const std::string &path);
// The same for a model file's text that was read already; `path` names it in messages.
ModelFile loadModelText(const std::string &path, const std::string &text);

}  // namespace orvane::sim

#endif
