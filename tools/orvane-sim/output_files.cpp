// Two names are the same file when what they resolve to is: the same device and inode for files
// that exist (hard links too), else the same folder (its real path) and the same name in it.
#include "output_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "block_signals.h"
#include "orvane/recording_files.h"
#include "orvane/text.h"
#include "tx_record.h"

namespace orvane::sim {

namespace {

namespace fs = std::filesystem;
namespace sl = orvane::simulink;

// Where a name leads: its folder's real path and its name in it, symbolic links followed (also
// a link to a file not yet there, which a write creates).
struct NamedPlace {
  std::string folder, name;
  bool exists = false;
  unsigned long long device = 0, inode = 0;
};

std::string comparable(std::string text) {
#if defined(_WIN32)
  // Windows file names are the same in either case.
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  return text;
}

NamedPlace placeOf(const std::string &given) {
  std::error_code error;
  fs::path p = fs::absolute(fs::path(given), error);
  if (error) p = fs::path(given);
  for (int links = 0; links < 40 && fs::is_symlink(fs::symlink_status(p, error)); ++links) {
    fs::path target = fs::read_symlink(p, error);
    if (error) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  NamedPlace place;
  place.folder = comparable(fs::weakly_canonical(p.parent_path(), error).string());
  if (error) place.folder = comparable(p.parent_path().lexically_normal().string());
  place.name = comparable(p.filename().string());
  // Device and inode (volume and file index on Windows): hard links are one file.
  if (const recording::FileIdentity id = recording::FileIdentity::ofName(given); id.known) {
    place.exists = true;
    place.device = id.device;
    place.inode = id.inode;
  }
  return place;
}

bool samePlace(const NamedPlace &a, const NamedPlace &b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.folder == b.folder && a.name == b.name;
}

struct Output {
  std::string user;  // who writes it, for the message
  std::string name;  // as given
  NamedPlace place;
};

struct SinkFile {
  std::string user, name;  // as in Output
};

// Each sink's file, and a SigMF sink's metadata, in the order of the model's blocks.
std::vector<SinkFile> sinkFiles(const ModelFile &file) {
  std::vector<SinkFile> files;
  const std::string model = file.model->name();
  for (const sl::Block &block : file.model->blocks()) {
    if (block.type != "sink") continue;
    const std::string name = dialogText(block, "file");
    if (name.empty()) continue;
    const std::string user = "the sink '" + model + "/" + block.name + "'";
    files.push_back({user, name});
    if (std::string meta = recording::sigmfMetaPath(name); !meta.empty())
      files.push_back({user + " (its SigMF metadata)", meta});
  }
  return files;
}

// The streams the transmit record writes beside FILE.EXT are FILE_radioR_channelC.EXT (and their
// SigMF metadata): whether `o` is one of them.
bool derivedFromRecord(const NamedPlace &record, const std::string &ext, const NamedPlace &o) {
  if (o.folder != record.folder) return false;
  const std::string stem = record.name.substr(0, record.name.size() - ext.size()) + "_radio";
  std::string rest = o.name;
  if (rest.compare(0, stem.size(), stem) != 0) return false;
  rest.erase(0, stem.size());
  for (const std::string &e : {ext, std::string(".sigmf-meta")}) {
    if (e == ".sigmf-meta" && ext != ".sigmf-data") continue;
    if (rest.size() <= e.size() || rest.compare(rest.size() - e.size(), e.size(), e) != 0) continue;
    const std::string middle = rest.substr(0, rest.size() - e.size());  // R_channelC
    const size_t sep = middle.find("_channel");
    auto digits = [](const std::string &t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      });
    };
    if (sep != std::string::npos && digits(middle.substr(0, sep)) && digits(middle.substr(sep + 8)))
      return true;
  }
  return false;
}

}  // namespace

void checkOutputsDistinct(const ModelFile &file, const std::string &recordTx) {
  std::vector<Output> outputs;
  for (const SinkFile &f : sinkFiles(file)) outputs.push_back({f.user, f.name, placeOf(f.name)});
  const size_t sinks = outputs.size();
  if (!recordTx.empty()) {
    outputs.push_back({"--record-tx", recordTx, placeOf(recordTx)});
    if (std::string meta = recording::sigmfMetaPath(recordTx); !meta.empty())
      outputs.push_back({"--record-tx (its SigMF metadata)", meta, placeOf(meta)});
  }
  auto refuse = [](const Output &a, const Output &b) {
    const std::string named =
        a.name == b.name ? "'" + a.name + "'" : "'" + a.name + "' and '" + b.name + "'";
    throw OutputError(a.user + " and " + b.user + " would write the same file (" + named +
                      "); give each output a file of its own");
  };
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (samePlace(outputs[i].place, outputs[j].place)) refuse(outputs[i], outputs[j]);

  if (!recordTx.empty() && !endsWith(recordTx, ".mat")) {
    const std::string ext = endsWith(recordTx, ".cfile") ? ".cfile" : ".sigmf-data";
    const NamedPlace record = placeOf(recordTx);
    for (size_t i = 0; i < sinks; ++i)
      if (derivedFromRecord(record, ext, outputs[i].place))
        throw OutputError(outputs[i].user + " would write '" + outputs[i].name +
                          "', a file that --record-tx " + recordTx +
                          " writes a transmit stream to; give each output a file of its own");
  }

  const NamedPlace self = placeOf(file.path);
  for (const Output &o : outputs)
    if (samePlace(o.place, self))
      throw OutputError(o.user + " would write '" + o.name + "', which is the model file " +
                        file.path + " itself");
}

void checkOutputTargets(const ModelFile &file) {
  for (const SinkFile &f : sinkFiles(file)) recording::checkTarget(f.name);
}

}  // namespace orvane::sim
