// orvane-sim as a user runs it: the built binary in a child process on the model files of
// tests/fixtures/models, with its standard output, standard error and exit status captured.
#include <gtest/gtest.h>
#ifndef ORVANE_NO_MATIO
#include <matio.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef ORVANE_NO_JSON
#include <nlohmann/json.hpp>
#endif
#ifndef ORVANE_NO_PLOT
#include <zlib.h>
#endif

#include "orvane/simulink.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string &name) {
  return std::string(ORVANE_MODEL_FIXTURES) + "/" + name;
}

#ifndef ORVANE_NO_MATIO
// The rows of a variable of a MAT-file, or -1 when the file or the variable is not there.
long long matRows(const std::string &path, const char *variable) {
  mat_t *mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return -1;
  long long rows = -1;
  if (matvar_t *var = Mat_VarReadInfo(mat, variable)) {
    rows = static_cast<long long>(var->dims[0]);
    Mat_VarFree(var);
  }
  Mat_Close(mat);
  return rows;
}
#endif

// --- Command line ----------------------------------------------------------------------------

TEST_F(OrvaneSim, HelpPrintsUsageAndSucceeds) {
  Result r = sim({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("orvane-sim run MODEL.yaml [--steps N] [--record-tx FILE]"),
            std::string::npos);
  EXPECT_EQ(r.err, "");
}

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

TEST_F(OrvaneSim, BadArgumentsExitWithStatus2) {
  const std::string model = fixture("rx_demo.yaml");
  const UsageCase cases[] = {
      {{}, "no command given"},
      {{"simulate", model}, "unknown command 'simulate'"},
      {{"run"}, "run needs MODEL.yaml"},
      {{"run", model, "extra"}, "unexpected argument 'extra'"},
      {{"run", model, "--fast"}, "unknown option '--fast'"},
      {{"run", model, "--steps"}, "option '--steps' needs a value"},
      {{"run", model, "--steps", "-1"},
       "--steps needs a whole number of steps (0 or more), got '-1'"},
      {{"run", model, "--steps", "2x"},
       "--steps needs a whole number of steps (0 or more), got '2x'"},
      {{"update", model, "--steps", "2"}, "--steps applies to run only"},
      {{"dialog", model, "RX"}, "dialog needs MODEL.yaml BLOCK SUBFUNCTION [ARG]"},
      {{"run", model, "--record-tx", "out.wav"},
       "the transmit record file out.wav must end in .mat, .cfile or .sigmf-data"},
      {{"dialog", model, "Nope", "BoardInfo"}, "no block 'Nope' in " + model},
  };
  for (const UsageCase &c : cases) {
    Result r = sim(c.args);
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << r.err;
    EXPECT_NE(r.err.find("orvane-sim: " + c.message), std::string::npos) << shown << r.err;
    EXPECT_EQ(r.out.find("orvane-sim:"), std::string::npos) << shown;
  }
}

// --- Model files -----------------------------------------------------------------------------

struct BadFileCase {
  std::string file;
  std::string where;  // ":LINE: KEY:" after the file name
  std::string message;
};

TEST_F(OrvaneSim, BadModelFilesNameFileLineAndKey) {
  const BadFileCase cases[] = {
      {"bad_syntax.yaml", ":4:", "syntax error"},
      {"bad_unknown_key.yaml", ":3: stpes:", "unknown key"},
      {"bad_block_type.yaml", ":4: blocks[1].type:", "unknown block type 'orvane_rxx'"},
      {"bad_missing_name.yaml", ":3: blocks[0].name:", "missing"},
      {"bad_duplicate_block.yaml", ":4: blocks[1].name:", "a block named 'RX' exists already"},
      {"bad_dialog_field.yaml",
       ":6: blocks[0].dialog.decimaton:", "unknown dialog field of an orvane_rx block"},
      {"bad_dialog_type.yaml",
       ":6: blocks[0].dialog.decimation:", "expected a text, a number or a list, found a mapping"},
      {"bad_steps_type.yaml", ":2: steps:", "expected a whole number (0 or more), found 'many'"},
      {"bad_blocks_type.yaml", ":3: blocks:", "expected a list of blocks, found a mapping"},
      {"bad_line_block.yaml", ":6: lines[0][1]:", "no block named 'Sinc' in the model"},
      {"bad_line_endpoint.yaml",
       ":6: lines[0][0]:", "expected BLOCK/PORT (ports count from 1), found 'RX'"},
      {"bad_line_port.yaml", ":7: lines[0][0]:", "block 'RX' has 1 output port, no port 2"},
      {"bad_mode.yaml", ":2: mode:", "expected normal or external, found 'accelerator'"},
  };
  for (const BadFileCase &c : cases) {
    const std::string path = fixture(c.file);
    Result r = sim({"update", path});
    EXPECT_EQ(r.status, 2) << c.file << ": " << r.err;
    EXPECT_EQ(r.err.rfind(path + c.where, 0), 0u) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
  }
}

TEST_F(OrvaneSim, MissingModelFileExitsWithStatus2) {
  Result r = sim({"run", "no_such_model.yaml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "no_such_model.yaml: cannot read the model file\n");
}

// --- Hostile model files ---------------------------------------------------------------------

std::string repeated(const std::string &text, size_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// Twelve levels of ten aliases to the level before: 10^12 scalars once written out.
std::string nestedAliases() {
  std::string value = "[&a0 [" + repeated("x, ", 9) + "x]";
  for (int level = 1; level <= 12; ++level)
    value += ", &a" + std::to_string(level) + " [" +
             repeated("*a" + std::to_string(level - 1) + ", ", 9) + "*a" +
             std::to_string(level - 1) + "]";
  return "model: m\nblocks:\n  - name: C\n    type: constant\n    value: " + value + "]\n";
}

struct HostileCase {
  std::string label;
  std::string text;   // the model file's text, written to label.yaml
  std::string path;   // or a path that is not one written here ("" for the file)
  std::string where;  // ":LINE: KEY:" after the path, "" when the message names no place
  std::string message;
};

// Whatever the file, orvane-sim ends with exit 2 and one line that names the file and what is
// wrong, never exit 3 (an internal error), a signal, a wait or minutes of work.
TEST_F(OrvaneSim, HostileModelFilesEndQuicklyWithExit2AndAMessage) {
  const std::string notRegular = "cannot read the model file: it is ";
  std::vector<HostileCase> cases = {
      {"directory", "", dir_, ":", notRegular + "a directory, not a regular file"},
      {"larger than a model file may be", "model: m\nblocks: []\n#" + std::string(1 << 20, 'x'), "",
       ":", "the model file is larger than 1048576 bytes, the most a model file may be"},
      {"3 MB unknown key", "model: m\nblocks: []\n? " + std::string(3000000, 'k') + "\n: 1\n", "",
       ":", "the model file is larger than 1048576 bytes"},
      {"nested aliases", nestedAliases(), "", ":5: blocks[0].value[",
       "the model grows beyond 1048576 bytes with its aliases written out, the most a model "
       "file may be"},
      {"aliases in a dialog matrix",
       "model: m\nblocks:\n  - name: C\n    type: constant\n    value: [&r [&s " +
           std::string(200, '1') + repeated(", *s", 99) + "]" + repeated(", *r", 99) + "]\n",
       "", ":5: blocks[0].value[", "with its aliases written out"},
      {"an alias inside its own anchor", "model: m\nblocks: &b [*b]\n", "", ":2: blocks[0][0][0]",
       "lists and mappings nested more than 100 levels deep, the most a model file may nest"},
      {"nested 150 levels",
       "model: m\nblocks: []\nair: " + std::string(150, '[') + std::string(150, ']') + "\n", "",
       ":3: air[0][0]", "nested more than 100 levels deep"},
      {"nested 600 levels",
       "model: m\nblocks: []\nair: " + std::string(600, '[') + std::string(600, ']') + "\n", "",
       ":3:", "nested more than 100 levels deep"},
      {"duplicate key inside a radio entry",
       "model: m\nblocks: []\nradios:\n  - {serial: a, rx: [Basic Rx, None], serial: b}\n", "",
       ":4: radios[0].serial:", "key given twice"},
      {"duplicate key inside an emitter",
       "model: m\nblocks: []\nair:\n  - frequency: 1e6\n    amplitude: 1\n    frequency: 2e6\n", "",
       ":6: air[0].frequency:", "key given twice"},
      {"a list as a key", "model: m\nblocks: []\nradios:\n  - {[serial]: a}\n", "",
       ":4: radios[0]:", "a key must be a plain name, found a list"},
      {"seed beyond 2^64-1", "model: m\nblocks: []\nseed: 99999999999999999999999\n", "",
       ":3: seed:",
       "expected a whole number from 0 to 18446744073709551615, found '99999999999999999999999'"},
      {"seed with a blank and a sign", "model: m\nblocks: []\nseed: \" -1\"\n", "",
       ":3: seed:", "expected a whole number from 0 to 18446744073709551615, found ' -1'"},
      {"steps with a sign", "model: m\nblocks: []\nsteps: \"+5\"\n", "",
       ":3: steps:", "expected a whole number (0 or more), found '+5'"},
      {"a list of lists that holds a number",
       "model: m\nblocks:\n  - {name: C, type: constant, value: [[1, 2], 3]}\n", "",
       ":3: blocks[0].value:", "expected a list in a list of lists, found a scalar"},
      {"a list of numbers that holds a list",
       "model: m\nblocks:\n  - {name: C, type: constant, value: [1, [2, 3]]}\n", "",
       ":3: blocks[0].value:", "expected a number in a list of numbers, found a list"},
      {"a second document", "model: m\nblocks: []\n---\nmodel: n\nblocks: []\n", "",
       ":3:", "a second YAML document (after '---'): a model file holds one"},
      {"an empty second document", "model: m\nblocks: []\n---\n", "",
       ":3:", "a second YAML document"},
      // yaml-cpp reads a lone ',' as an endless run of empty documents.
      {"a lone comma", ",", "", ":", "a model file is a mapping with the keys model and blocks"},
      {"commas before the model", ",\n,\nmodel: m\nblocks: []\n", "", ":",
       "a model file is a mapping with the keys model and blocks"},
  };
#if !defined(_WIN32)
  const std::string fifo = dir_ + "/fifo.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  cases.push_back({"FIFO", "", fifo, ":", notRegular + "a FIFO (named pipe), not a regular file"});
  cases.push_back({"device without end", "", "/dev/zero", ":",
                   notRegular + "a character device, not a regular file"});
  cases.push_back({"empty device", "", "/dev/null", ":",
                   notRegular + "a character device, not a regular file"});
#endif
#if defined(__linux__)
  // A regular file by its type whose reading fails.
  cases.push_back({"/proc/self/mem", "", "/proc/self/mem", ":",
                   "cannot read the model file: Input/output error"});
#endif
  for (const HostileCase &c : cases) {
    std::string path = c.path;
    if (path.empty()) {
      path = dir_ + "/" + c.label + ".yaml";
      std::ofstream(path, std::ios::binary) << c.text;
    }
    Result r = sim({"update", path});
    EXPECT_FALSE(r.hung) << c.label;
    EXPECT_EQ(r.status, 2) << c.label << ": " << r.err.substr(0, 500);
    EXPECT_EQ(r.err.rfind(path + c.where, 0), 0u) << c.label << ": " << r.err.substr(0, 500);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err.substr(0, 500);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.label << ": one line";
  }
}

// An unknown name of a million characters: the message stays a line (the name cut short) and
// the "did you mean" search compares only names of about its length.
TEST_F(OrvaneSim, AnOverlongUnknownNameGivesAShortMessage) {
  const std::string name(1000000, 'k');
  const struct {
    const char *label;
    std::string text, where, message;
  } cases[] = {
      {"key", "model: m\nblocks: []\n? " + name + "\n: 1\n", ":3: kkkk",
       "... (1000000 characters): unknown key (known: model, mode, steps"},
      {"dialog field",
       "model: m\nblocks:\n  - name: RX\n    type: orvane_rx\n    dialog:\n      ? " + name +
           "\n      : 1\n",
       ":6: blocks[0].dialog.kkkk",
       "... (1000000 characters): unknown dialog field of an orvane_rx block"},
      {"block type", "model: m\nblocks:\n  - {name: B, type: " + name + "}\n",
       ":3: blocks[0].type:", "unknown block type 'kkkk"},
  };
  for (const auto &c : cases) {
    const std::string path = dir_ + "/long.yaml";
    std::ofstream(path, std::ios::binary) << c.text;
    Result r = sim({"update", path});
    EXPECT_EQ(r.status, 2) << c.label;
    EXPECT_EQ(r.err.rfind(path + c.where, 0), 0u) << c.label << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 400u) << c.label;
  }
}

// --- Dialog values and memory ----------------------------------------------------------------

// [1;2;...;2000]*(1:2000)*[1;2;...;2000]*(1:2000): minutes of work for the emulated str2num.
std::string productOfLargeMatrices() {
  std::string column = "[";
  for (int k = 1; k <= 2000; ++k) column += (k > 1 ? ";" : "") + std::to_string(k);
  column += "]";
  return "(" + column + "*(1:2000))*(" + column + "*(1:2000))";
}

// A dialog value that would create more than str2num's element limit ends the update at once
// with a message naming the parameter and the block.
TEST_F(OrvaneSim, DialogValuesBeyondTheElementLimitAreOutOfMemory) {
  const std::string ranges = "[" + repeated("1:1e7 ", 19) + "1:1e7]";
  const struct {
    std::string block, error;
  } cases[] = {
      {"{name: RX, type: orvane_rx, dialog: {decimation: '" + productOfLargeMatrices() + "'}}",
       "Out of memory while evaluating the parameter 'decimation' of 'm/RX'.\n"},
      {"{name: TX, type: orvane_tx, dialog: {vector_length: '" + ranges + "'}}",
       "Out of memory while evaluating the parameter 'vector_length' of 'm/TX'.\n"},
      {"{name: C, type: constant, value: '" + ranges + "'}",
       "Out of memory while evaluating the parameter 'value' of 'm/C'.\n"},
      {"{name: F, type: step, steps: '1:1e15'}",
       "Out of memory while evaluating the parameter 'steps' of 'm/F'.\n"},
      {"{name: S, type: sfunction, dialog: {FunctionName: orvane_rx, Parameters: '0, " + ranges +
           "'}}",
       "Out of memory while evaluating the parameter 'Parameters' of 'm/S'.\n"},
  };
  for (const auto &c : cases) {
    const std::string path = dir_ + "/values.yaml";
    std::ofstream(path) << "model: m\nblocks:\n  - " << c.block << "\n";
    Result r = sim({"update", path});
    EXPECT_FALSE(r.hung) << c.error;
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_UNDER_ASAN 1
#endif
#endif

// Whichever allocation fails when the address space is short, the run ends with exit 1 and a
// message that names the block (the receiver's own for its buffer), never a bare std::bad_alloc,
// an internal error or a signal.
TEST_F(OrvaneSim, RunningOutOfMemoryNamesTheBlock) {
#if defined(_WIN32)
  GTEST_SKIP() << "no address space limit for a child process here";
#elif defined(ORVANE_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit left to test";
#else
  const std::string path = dir_ + "/large.yaml";
  std::ofstream(path) << "model: m\nblocks:\n"
                         "  - {name: RX, type: orvane_rx, dialog: {vector_length: 1e7}}\n"
                         "  - {name: Sink, type: sink}\n"
                         "lines: [[\"RX/1\", \"Sink/1\"]]\n";
  size_t outOfMemory = 0;
  for (rlim_t megabytes : {300, 400, 500, 600, 800, 1000, 1500}) {
    Result r = runSim({"run", path, "--steps", "3"}, dir_, {}, kDeadlineSeconds, megabytes << 20);
    SCOPED_TRACE(std::to_string(megabytes) + " MB: " + r.err);
    EXPECT_FALSE(r.hung);
    EXPECT_TRUE(r.status == 0 || r.status == 1);
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos);
    if (r.status == 0) continue;
    const bool named = r.err.rfind("Out of memory while ", 0) == 0 &&
                       (r.err.find(" of 'm/RX'.\n") != std::string::npos ||
                        r.err.find(" 'm/Sink'.\n") != std::string::npos);
    EXPECT_TRUE(named ||
                r.err == "Could not allocate memory for the local buffer of the USRP 0.\n");
    outOfMemory += r.err.rfind("Out of memory while ", 0) == 0 ? 1 : 0;
  }
  EXPECT_GT(outOfMemory, 0u) << "no limit made the engine run out of memory";
#endif
}

// --- Model update ----------------------------------------------------------------------------

TEST_F(OrvaneSim, UpdatePrintsPortsAndSampleTimes) {
  Result r = sim({"update", fixture("rx_demo.yaml")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rx_demo/Setup\n"
                       "  sample time -1 (inherited), offset 0\n"
                       "  no ports\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rx_demo/RX\n"
                       "  sample time 0.001024, offset 0\n"
                       "  input 1: double, width 1, real, sample-based\n"
                       "  output 1: int16, width 1024, complex, frame-based\n"
                       "  output 2: double, width 1024, real, frame-based\n"
                       "  output 3: double, width 1024, real, frame-based\n"),
            std::string::npos)
      << r.out;
}

TEST_F(OrvaneSim, FailingModelExitsWithStatus1AndTheExactError) {
  Result update = sim({"update", fixture("fail_decimation.yaml")});
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err,
            "Parameter 'decimation' is out of range. Must be between 4 and 64000000.\n");
  Result run = sim({"run", fixture("fail_disabled.yaml")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "All subdevices are disabled.\n");
}

// --- Simulation ------------------------------------------------------------------------------

TEST_F(OrvaneSim, RunPrintsASummary) {
  Result r = sim({"run", fixture("rx_demo.yaml"), "--steps", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("orvane-sim: 3 steps, received 3072 samples per channel, sent 0 samples per "
                       "channel, 0 overruns, 0 underruns\n"),
            std::string::npos)
      << r.out;
  // The sink, relative to the folder orvane-sim ran in, holds every sample: float32 I and Q.
  EXPECT_EQ(fs::file_size(dir_ + "/rx.cfile"), 3072u * 2 * sizeof(float));
}

TEST_F(OrvaneSim, RecordTxWritesWhatTheRadioSent) {
  const std::string model = fixture("tx_ramp.yaml");
  Result mat = sim({"run", model, "--record-tx", "tx.mat"});
#ifdef ORVANE_NO_MATIO
  EXPECT_EQ(mat.status, 2);
  EXPECT_NE(mat.err.find("this build has no libmatio, so it writes no .mat files: record tx.mat "
                         "as a .cfile"),
            std::string::npos)
      << mat.err;
  EXPECT_FALSE(fs::exists(dir_ + "/tx.mat"));
#else
  ASSERT_EQ(mat.status, 0) << mat.err;
  EXPECT_NE(mat.out.find("orvane-sim: 2 steps, received 0 samples per channel, sent 2048 samples "
                         "per channel, 0 overruns, 0 underruns\n"),
            std::string::npos)
      << mat.out;
  mat_t *file = Mat_Open((dir_ + "/tx.mat").c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(file, nullptr);
  matvar_t *var = Mat_VarRead(file, "radio0_channel0");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->class_type, MAT_C_INT16);
  EXPECT_TRUE(var->isComplex);
  EXPECT_EQ(var->dims[0], 2048u);
  EXPECT_EQ(var->dims[1], 1u);
  auto *split = static_cast<mat_complex_split_t *>(var->data);
  const auto *re = static_cast<const int16_t *>(split->Re),
             *im = static_cast<const int16_t *>(split->Im);
  // The ramp runs on across frames: sample n is (n, -n).
  for (int n : {0, 1, 2, 1023, 1024, 2047}) {
    EXPECT_EQ(re[n], n);
    EXPECT_EQ(im[n], -n);
  }
  Mat_VarFree(var);
  EXPECT_EQ(Mat_VarRead(file, "radio0_channel1"), nullptr);  // nothing sent on side B
  Mat_Close(file);
#endif

  Result cfile = sim({"run", model, "--steps", "1", "--record-tx", "tx.cfile"});
  ASSERT_EQ(cfile.status, 0) << cfile.err;
  std::ifstream in(dir_ + "/tx.cfile", std::ios::binary);
  std::vector<float> iq(2 * 1024 + 1);
  in.read(reinterpret_cast<char *>(iq.data()),
          static_cast<std::streamsize>(iq.size() * sizeof(float)));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(2 * 1024 * sizeof(float)));
  EXPECT_EQ(iq[0], 0.0f);
  EXPECT_EQ(iq[2], 1.0f);
  EXPECT_EQ(iq[3], -1.0f);
  EXPECT_EQ(iq[2 * 1023 + 1], -1023.0f);
}

// --- Recordings ------------------------------------------------------------------------------

std::vector<char> fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::complex<double>> int16Pairs(const std::vector<char> &bytes) {
  std::vector<std::complex<double>> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    int16_t iq[2];
    std::memcpy(iq, bytes.data() + 4 * i, 4);
    out[i] = {static_cast<double>(iq[0]), static_cast<double>(iq[1])};
  }
  return out;
}

// Mean phase step per sample over [from, to), in Hz at 1 MS/s.
double toneAt(const std::vector<std::complex<double>> &x, size_t from, size_t to) {
  std::complex<double> sum = 0;
  for (size_t n = from; n + 1 < to; ++n) sum += x[n + 1] * std::conj(x[n]);
  return std::arg(sum) / (2 * 3.14159265358979323846) * 1e6;
}

// Three sinks on one receiver port: the .cfile, the SigMF data and the MAT-file hold the same
// samples; the SigMF metadata has the core fields, and the retune at step 2 is a capture at the
// sample where the tone moves.
TEST_F(OrvaneSim, SinksOfEveryFormatHoldTheSameSamplesAndSigmfTellsTheirTuning) {
  std::string model = fixture("rx_formats.yaml");
#ifdef ORVANE_NO_MATIO
  // Without libmatio the MAT-file sink refuses clearly; the other two run without it.
  Result refused = sim({"run", model});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("cannot write 'rx.mat': this build has no libmatio"),
            std::string::npos)
      << refused.err;
  std::ifstream in(model);
  std::string text, line;
  while (std::getline(in, line))
    if (line.find("name: M,") == std::string::npos && line.find("\"M/1\"") == std::string::npos)
      text += line + "\n";
  model = dir_ + "/rx_formats.yaml";
  std::ofstream(model) << text;
#endif
  Result r = sim({"run", model});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *sink : {"'rx_formats/C': rx.cfile (.cfile) holds 5120 samples per port",
                           "'rx_formats/G': rx.sigmf-data (SigMF) holds 5120 samples per port"})
    EXPECT_NE(r.out.find(std::string("orvane-sim: sink ") + sink), std::string::npos) << r.out;
#ifndef ORVANE_NO_PLOT
  EXPECT_NE(r.out.find("strongest component +99.9"), std::string::npos) << r.out;
#else
  EXPECT_EQ(r.out.find("strongest component"), std::string::npos) << r.out;
#endif

  std::vector<std::complex<double>> raw = int16Pairs(fileBytes(dir_ + "/rx.sigmf-data"));
  ASSERT_EQ(raw.size(), 5120u);
  std::vector<char> cfile = fileBytes(dir_ + "/rx.cfile");
  ASSERT_EQ(cfile.size(), 5120u * 8);
  for (size_t n = 0; n < raw.size(); ++n) {
    float iq[2];
    std::memcpy(iq, cfile.data() + 8 * n, 8);
    ASSERT_EQ(iq[0], raw[n].real()) << n;
    ASSERT_EQ(iq[1], raw[n].imag()) << n;
  }
  EXPECT_NEAR(toneAt(raw, 2900, 3072), 100e3, 500);
  EXPECT_NEAR(toneAt(raw, 3072, 3300), 50e3, 500);
#ifndef ORVANE_NO_MATIO
  mat_t *mat = Mat_Open((dir_ + "/rx.mat").c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(mat, nullptr);
  matvar_t *var = Mat_VarRead(mat, "M");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->class_type, MAT_C_INT16);
  ASSERT_TRUE(var->isComplex);
  ASSERT_EQ(var->dims[0], 5120u);
  auto *split = static_cast<mat_complex_split_t *>(var->data);
  for (size_t n = 0; n < raw.size(); ++n) {
    ASSERT_EQ(static_cast<const int16_t *>(split->Re)[n], raw[n].real()) << n;
    ASSERT_EQ(static_cast<const int16_t *>(split->Im)[n], raw[n].imag()) << n;
  }
  Mat_VarFree(var);
  Mat_Close(mat);
#endif
#ifndef ORVANE_NO_JSON
  std::ifstream metaIn(dir_ + "/rx.sigmf-meta");
  nlohmann::json meta = nlohmann::json::parse(metaIn);
  ASSERT_TRUE(meta.is_object());
  for (const char *key : {"global", "captures", "annotations"})
    EXPECT_TRUE(meta.contains(key)) << key;
  const nlohmann::json &global = meta["global"];
  EXPECT_EQ(global["core:datatype"], "ci16_le");
  EXPECT_EQ(global["core:version"], "1.0.0");
  EXPECT_EQ(global["core:sample_rate"], 1e6);
  EXPECT_NE(global["core:hw"].get<std::string>().find("WBX NG RX"), std::string::npos);
  for (const auto &item : global.items())
    EXPECT_EQ(item.key().rfind("core:", 0), 0u) << "no key outside a declared namespace";
  ASSERT_EQ(meta["captures"].size(), 2u);
  EXPECT_EQ(meta["captures"][0]["core:sample_start"], 0);
  EXPECT_EQ(meta["captures"][0]["core:frequency"], 100e6);
  EXPECT_EQ(meta["captures"][1]["core:sample_start"], 3072);
  EXPECT_EQ(meta["captures"][1]["core:frequency"], 100.05e6);
  EXPECT_TRUE(meta["annotations"].is_array());
#endif
}

TEST_F(OrvaneSim, RecordTxWritesSigmfAndEveryStreamAsItGoes) {
  Result r = sim({"run", fixture("tx_ramp.yaml"), "--steps", "3", "--record-tx", "tx.sigmf-data"});
#ifdef ORVANE_NO_JSON
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("this build has no JSON library"), std::string::npos) << r.err;
#else
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::complex<double>> sent = int16Pairs(fileBytes(dir_ + "/tx.sigmf-data"));
  ASSERT_EQ(sent.size(), 3072u);
  for (size_t n : {size_t(0), size_t(1), size_t(3071)})
    EXPECT_EQ(sent[n], std::complex<double>(n, -double(n)));
  std::ifstream metaIn(dir_ + "/tx.sigmf-meta");
  nlohmann::json meta = nlohmann::json::parse(metaIn);
  EXPECT_EQ(meta["global"]["core:datatype"], "ci16_le");
  EXPECT_EQ(meta["global"]["core:sample_rate"], 1e6);  // 128 MHz / interpolation 128
  EXPECT_FALSE(fs::exists(dir_ + "/tx_radio0_channel0.sigmf-data")) << "one stream: FILE only";
#endif
}

// A block that fails in the middle of a run (the receiver cannot tune to the NaN its frequency
// port gives it at step 2): the run fails with the block's message, and each sink file holds the
// frames that arrived before, as its line says.
TEST_F(OrvaneSim, AFailureInTheMiddleOfARunLeavesWhatArrivedAndSaysSo) {
  std::ifstream in(fixture("rx_formats.yaml"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string retune = "[2, 100.05e6]";
  ASSERT_NE(text.find(retune), std::string::npos);
  text.replace(text.find(retune), retune.size(), "[2, NaN]");
#ifdef ORVANE_NO_MATIO
  text.replace(text.find("file: rx.mat"), 12, "file: rx2.cfile");
#endif
  std::ofstream(dir_ + "/failing.yaml") << text;
  Result r = sim({"run", "failing.yaml"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(
      r.err.rfind("Could not tune subdevice 0 on side A of USRP 0 to the target frequency of ", 0),
      0u)
      << r.err;
  EXPECT_NE(r.out.find("rx.cfile (.cfile) holds the 2048 samples per port received before the run "
                       "stopped"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(fs::file_size(dir_ + "/rx.cfile"), 2048u * 8);
  EXPECT_EQ(fs::file_size(dir_ + "/rx.sigmf-data"), 2048u * 4);
#ifndef ORVANE_NO_MATIO
  EXPECT_EQ(matRows(dir_ + "/rx.mat", "M"), 2048);
#endif
}

struct TargetCase {
  std::vector<std::string> args;  // after run MODEL
  std::string target;             // made a directory or a FIFO
  bool fifo;
  std::string message;
};

// An output that exists and is not a regular file is refused before the run, naming it.
TEST_F(OrvaneSim, OutputTargetsThatAreNotRegularFilesAreRefused) {
  const TargetCase cases[] = {
    {{}, "rx.cfile", false, "cannot write 'rx.cfile': it is a directory, not a regular file."},
    {{"--record-tx", "tx.cfile"},
     "tx.cfile",
     false,
     "cannot write 'tx.cfile': it is a directory, not a regular file."},
#if !defined(_WIN32)
    {{}, "rx.cfile", true, "cannot write 'rx.cfile': it is a FIFO, not a regular file."},
    {{"--record-tx", "tx.sigmf-data"},
     "tx.sigmf-meta",
     true,
     "cannot write 'tx.sigmf-meta': it is a FIFO, not a regular file."},
#endif
  };
  for (const TargetCase &c : cases) {
    SCOPED_TRACE(c.target + (c.fifo ? " (FIFO)" : " (directory)"));
    const std::string target = dir_ + "/" + c.target;
#if !defined(_WIN32)
    if (c.fifo)
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    else
#endif
      fs::create_directory(target);
    std::vector<std::string> args{"run", fixture("rx_demo.yaml")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = sim(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "orvane-sim: " + c.message + "\n");
    EXPECT_EQ(r.out.find("orvane-sim: "), std::string::npos) << r.out;
    fs::remove(target);
  }
}

// A receiver whose one port goes to the sinks A and B (files as given), and the model's name.
std::string twoSinkModel(const std::string &a, const std::string &b) {
  return "model: two\nsteps: 2\nblocks:\n"
         "  - name: RX\n    type: orvane_rx\n"
         "    dialog: {decimation: 64, vector_length: 1024, sideA_subdev1_datatype: INT16 "
         "Complex}\n"
         "  - {name: A, type: sink, file: '" +
         a + "'}\n  - {name: B, type: sink, file: '" + b +
         "'}\nlines:\n  - [\"RX/1\", \"A/1\"]\n  - [\"RX/1\", \"B/1\"]\n";
}

// Two writers of one file, however it is named, are refused before the run with exit status 2
// and a message naming both; the file keeps what it held. So is a sink that would overwrite the
// model file, or a file the transmit record writes a stream to.
TEST_F(OrvaneSim, TwoWritersOfOneFileAreRefusedBeforeTheRun) {
  struct Case {
    std::string a, b;               // the sinks' files
    std::vector<std::string> args;  // after run MODEL
    std::string link;               // made a link to rx.cfile first ("" for none)
    bool symbolic;
    std::string message;
  };
  const std::string both = "the sink 'two/A' and the sink 'two/B' would write the same file (";
  const std::string own = "); give each output a file of its own\n";
  std::vector<Case> cases = {
    {"rx.cfile",
     "./sub/../rx.cfile",
     {},
     "",
     false,
     both + "'rx.cfile' and './sub/../rx.cfile'" + own},
    {"rx.cfile",
     "a.cfile",
     {"--record-tx", "sub/../rx.cfile"},
     "",
     false,
     "the sink 'two/A' and --record-tx would write the same file ('rx.cfile' and "
     "'sub/../rx.cfile'" +
         own},
    {"tx_radio0_channel1.cfile",
     "a.cfile",
     {"--record-tx", "tx.cfile"},
     "",
     false,
     "the sink 'two/A' would write 'tx_radio0_channel1.cfile', a file that --record-tx tx.cfile "
     "writes a transmit stream to; give each output a file of its own\n"},
    {"tx.sigmf-data",
     "a.cfile",
     {"--record-tx", "./tx.sigmf-data"},
     "",
     false,
     "the sink 'two/A' and --record-tx would write the same file ('tx.sigmf-data' and "
     "'./tx.sigmf-data'" +
         own},
    {"a.cfile",
     "model.sigmf-data",
     {},
     "",
     false,
     "the sink 'two/B' (its SigMF metadata) would write 'model.sigmf-meta', which is the model "
     "file model.sigmf-meta itself\n"},
#if !defined(_WIN32)
    {"rx.cfile", "link.cfile", {}, "link.cfile", true, both + "'rx.cfile' and 'link.cfile'" + own},
    {"rx.cfile", "hard.cfile", {}, "hard.cfile", false, both + "'rx.cfile' and 'hard.cfile'" + own},
#endif
  };
  fs::create_directory(dir_ + "/sub");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    std::ofstream(dir_ + "/rx.cfile") << "kept";
    std::ofstream(dir_ + "/model.sigmf-meta") << twoSinkModel(c.a, c.b);
    if (!c.link.empty()) {
      if (c.symbolic)
        fs::create_symlink("rx.cfile", dir_ + "/" + c.link);
      else
        fs::create_hard_link(dir_ + "/rx.cfile", dir_ + "/" + c.link);
    }
    std::vector<std::string> args{"run", "model.sigmf-meta"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = sim(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "orvane-sim: " + c.message);
    EXPECT_EQ(r.out, "");
    std::vector<char> kept = fileBytes(dir_ + "/rx.cfile");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    EXPECT_FALSE(fs::exists(dir_ + "/a.cfile"));
    EXPECT_FALSE(fs::exists(dir_ + "/tx.cfile"));
    if (!c.link.empty()) fs::remove(dir_ + "/" + c.link);
  }
}

#if defined(_WIN32)
// A file that another run holds locked (the lock every output holds while it is written: one byte
// far beyond any data, so that writes stay free) is refused before the run, and keeps its bytes.
TEST_F(OrvaneSim, AFileLockedByAnotherRunIsRefused) {
  const std::string path = dir_ + "\\rx.cfile";
  std::ofstream(path) << "kept";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.OffsetHigh = 0x7fffffff;
  ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  Result r = sim({"run", fixture("rx_demo.yaml")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "orvane-sim: cannot write 'rx.cfile': it is being written by another run.\n");
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
  std::vector<char> kept = fileBytes(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
  Result free = sim({"run", fixture("rx_demo.yaml")});
  EXPECT_EQ(free.status, 0) << free.err;
}
#endif

#if !defined(_WIN32)
// Starts orvane-sim with `args` in `dir`, its standard output and error on `out`.
pid_t startSim(const std::vector<std::string> &args, const std::string &dir, int out) {
  std::vector<std::string> store{ORVANE_SIM_BINARY};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status of a child that waitpid reported, or 128 + the signal that ended it.
int exitStatus(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs orvane-sim in dir until `watched` has grown to some megabytes, then runs `meanwhile` (as
// another user would while the run goes on) and sends the run `signal` (0: none, it ends itself).
Result interruptedRun(const std::vector<std::string> &args, const std::string &dir,
                      const std::string &watched, int signal = SIGINT,
                      const std::function<void()> &meanwhile = {}) {
  int outPipe[2];
  Result result;
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  const pid_t pid = startSim(args, dir, outPipe[1]);
  close(outPipe[1]);
  // Once some megabytes have arrived the run is well under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto size = [&] {
    std::error_code error;
    std::uintmax_t n = fs::file_size(dir + "/" + watched, error);
    return error ? 0 : n;
  };
  while (size() < (4u << 20) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  if (meanwhile) meanwhile();
  kill(pid, signal);
  // A run that does not end (waiting on a FIFO, say) is killed at the deadline, as hung.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  char buf[4096];
  for (;;) {
    pollfd p{outPipe[0], POLLIN, 0};
    if (poll(&p, 1, 1000) == 0) {
      if (std::chrono::steady_clock::now() < end) continue;
      kill(pid, SIGKILL);
      result.hung = true;
      break;
    }
    const ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(outPipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = exitStatus(wstatus);
  return result;
}

// Ctrl-C in the middle of a long run, with sinks or without: the blocks are stopped, the files
// completed, the summary counts the steps that ran, and the exit status is 130.
TEST_F(OrvaneSim, InterruptedRunStopsCleanlyAndKeepsWhatArrived) {
  const std::string forever = "9223372036854775807";
  Result r =
      interruptedRun({"run", fixture("rx_formats.yaml"), "--steps", forever}, dir_, "rx.cfile");
  EXPECT_EQ(r.status, 130) << r.out;
  const size_t summary = r.out.find("orvane-sim: ");
  ASSERT_NE(summary, std::string::npos) << r.out;
  long long steps = std::atoll(r.out.c_str() + summary + 12);
  ASSERT_GT(steps, 0) << r.out;
  EXPECT_NE(r.out.find("orvane-sim: interrupted after " + std::to_string(steps) + " of " + forever +
                       " steps"),
            std::string::npos)
      << r.out;
  const uint64_t samples = static_cast<uint64_t>(steps) * 1024;
  EXPECT_NE(r.out.find("received " + std::to_string(samples) + " samples per channel"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rx.cfile (.cfile) holds the " + std::to_string(samples) +
                       " samples per port received before the run stopped"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(fs::file_size(dir_ + "/rx.cfile"), samples * 8);
  EXPECT_EQ(fs::file_size(dir_ + "/rx.sigmf-data"), samples * 4);
#ifndef ORVANE_NO_MATIO
  EXPECT_EQ(matRows(dir_ + "/rx.mat", "M"), static_cast<long long>(samples));
#endif

  // No sink: a transmitter whose record is the only file.
  Result tx = interruptedRun(
      {"run", fixture("tx_ramp.yaml"), "--steps", forever, "--record-tx", "tx.cfile"}, dir_,
      "tx_radio0_channel0.cfile");
  EXPECT_EQ(tx.status, 130) << tx.out;
  const size_t txSummary = tx.out.find("orvane-sim: ");
  ASSERT_NE(txSummary, std::string::npos) << tx.out;
  const long long txSteps = std::atoll(tx.out.c_str() + txSummary + 12);
  EXPECT_NE(tx.out.find("sent " + std::to_string(txSteps * 1024) + " samples per channel"),
            std::string::npos)
      << tx.out;
  EXPECT_NE(tx.out.find("orvane-sim: interrupted after " + std::to_string(txSteps) + " of"),
            std::string::npos)
      << tx.out;
  EXPECT_EQ(fs::file_size(dir_ + "/tx.cfile"), static_cast<uint64_t>(txSteps) * 1024 * 8);
}

// SIGTERM and SIGHUP stop a run as Ctrl-C does: the files completed (a MAT-file that loads with
// the rows that arrived), the summary of the steps run, and the exit status 128 + the signal.
TEST_F(OrvaneSim, TerminationSignalsStopTheRunAsCtrlCDoes) {
  const std::string forever = "9223372036854775807";
  for (int signal : {SIGTERM, SIGHUP}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    for (const auto &entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    Result r = interruptedRun({"run", fixture("rx_formats.yaml"), "--steps", forever}, dir_,
                              "rx.cfile", signal);
    EXPECT_EQ(r.status, 128 + signal) << r.out;
    const size_t summary = r.out.find("orvane-sim: ");
    ASSERT_NE(summary, std::string::npos) << r.out;
    const long long steps = std::atoll(r.out.c_str() + summary + 12);
    ASSERT_GT(steps, 0) << r.out;
    EXPECT_NE(
        r.out.find("orvane-sim: stopped by " + name + " after " + std::to_string(steps) + " of " +
                   forever + " steps; the blocks were stopped and the files completed"),
        std::string::npos)
        << r.out;
    const uint64_t samples = static_cast<uint64_t>(steps) * 1024;
    EXPECT_EQ(fs::file_size(dir_ + "/rx.cfile"), samples * 8);
#ifndef ORVANE_NO_MATIO
    EXPECT_EQ(matRows(dir_ + "/rx.mat", "M"), static_cast<long long>(samples));
#endif
  }
}

// A second run on a file that a run is writing is refused before it starts, with exit status 2,
// and the first run's file goes on unharmed; so for the transmit record's file.
TEST_F(OrvaneSim, ASecondRunOnAFileBeingWrittenIsRefused) {
  const std::string forever = "9223372036854775807";
  struct Case {
    std::vector<std::string> first, second;
    std::string watched, message;
  };
  std::vector<Case> cases = {
      {{"run", fixture("rx_demo.yaml"), "--steps", forever},
       {"run", fixture("rx_demo.yaml")},
       "rx.cfile",
       "cannot write 'rx.cfile': it is being written by another run."},
      {{"run", fixture("tx_ramp.yaml"), "--steps", forever, "--record-tx", "tx.cfile"},
       {"run", fixture("tx_ramp.yaml"), "--record-tx", "tx.cfile"},
       "tx_radio0_channel0.cfile",
       "cannot write 'tx.cfile': it is being written by another run."},
#ifndef ORVANE_NO_MATIO
      {{"run", fixture("tx_ramp.yaml"), "--steps", forever, "--record-tx", "tx.mat"},
       {"run", fixture("tx_ramp.yaml"), "--record-tx", "tx.mat"},
       "tx.mat",
       "cannot write 'tx.mat': it is being written by another run."},
#endif
      {{"run", fixture("rx_formats.yaml"), "--steps", forever},
       {"run", fixture("rx_sigmf.yaml")},
       "rx.cfile",
       "cannot write 'rx.sigmf-data': it is being written by another run."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.watched);
    Result second;
    std::uintmax_t before = 0;
    Result first = interruptedRun(c.first, dir_, c.watched, SIGINT, [&] {
      before = fs::file_size(dir_ + "/" + c.watched);
      second = sim(c.second);
    });
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_EQ(second.err, "orvane-sim: " + c.message + "\n");
    EXPECT_EQ(first.status, 130) << first.out;
    // The first run's file (the record's one stream ends as tx.cfile) holds at least as much.
    const std::string written = c.watched == "tx_radio0_channel0.cfile" ? "tx.cfile" : c.watched;
    EXPECT_GE(fs::file_size(dir_ + "/" + written), before);
    EXPECT_NE(first.out.find("the blocks were stopped and the files completed"), std::string::npos)
        << first.out;
    for (const auto &entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  }
}

// An output whose folder is removed (or which is replaced by another file, a FIFO here) while the
// run writes it: the run says so, naming the file, and ends with exit status 2, whatever the
// format; the transmit record's streams too.
TEST_F(OrvaneSim, AnOutputRemovedDuringTheRunIsReported) {
  const std::string forever = "9223372036854775807";
  std::ifstream in(fixture("rx_formats.yaml"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char *name : {"file: rx.mat", "file: rx.cfile", "file: rx.sigmf-data"}) {
    const size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 6, "out/");
  }
  std::ofstream(dir_ + "/formats.yaml") << text;
  const std::string removed = "it was removed during the run (the file or its folder).";
  const std::string replaced =
      "it was replaced during the run (the name leads to another file now).";

  fs::create_directory(dir_ + "/out");
  Result r = interruptedRun({"run", "formats.yaml", "--steps", forever}, dir_, "out/rx.cfile",
                            SIGINT, [&] { fs::remove_all(dir_ + "/out"); });
  EXPECT_EQ(r.status, 2) << r.out;
  for (const char *file :
       {"out/rx.mat (MAT 7.3)", "out/rx.cfile (.cfile)", "out/rx.sigmf-data (SigMF)"}) {
    const std::string name = std::string(file).substr(0, std::string(file).find(' '));
    EXPECT_NE(r.out.find(std::string(file) + " holds nothing of this run (cannot write '" + name +
                         "': " + removed + ")"),
              std::string::npos)
        << r.out;
  }
  EXPECT_NE(r.out.find("the blocks were stopped\n"), std::string::npos) << r.out;

  fs::create_directory(dir_ + "/out");
  Result fifo = interruptedRun({"run", "formats.yaml", "--steps", forever}, dir_, "out/rx.cfile",
                               SIGINT, [&] {
                                 fs::remove(dir_ + "/out/rx.cfile");
                                 mkfifo((dir_ + "/out/rx.cfile").c_str(), 0600);
                               });
  EXPECT_EQ(fifo.status, 2) << fifo.out;
  EXPECT_NE(fifo.out.find(
                "orvane-sim: Sink 'rx_formats/C': cannot write 'out/rx.cfile': " + replaced + "\n"),
            std::string::npos)
      << fifo.out;
  fs::remove_all(dir_ + "/out");

  // A run that ends by itself (paced by the radio's clock: 8 s) with its file replaced by a FIFO
  // says so and never waits on the FIFO for the summary's figure.
  std::ifstream demo(fixture("rx_demo.yaml"));
  std::string paced((std::istreambuf_iterator<char>(demo)), std::istreambuf_iterator<char>());
  paced.replace(paced.find("steps: 2\n"), 9, "steps: 8000\nrealtime: true\n");
  std::ofstream(dir_ + "/paced.yaml") << paced;
  Result ended = interruptedRun({"run", "paced.yaml"}, dir_, "rx.cfile", 0, [&] {
    fs::remove(dir_ + "/rx.cfile");
    mkfifo((dir_ + "/rx.cfile").c_str(), 0600);
  });
  EXPECT_FALSE(ended.hung) << ended.out;
  EXPECT_EQ(ended.status, 2) << ended.out;
  EXPECT_NE(ended.out.find("orvane-sim: Sink 'rx_demo/Sink': cannot write 'rx.cfile': " + replaced +
                           "\n"),
            std::string::npos)
      << ended.out;
  EXPECT_NE(ended.out.find("orvane-sim: sink 'rx_demo/Sink': rx.cfile (.cfile) holds nothing of "
                           "this run (cannot write 'rx.cfile': " +
                           replaced + ")"),
            std::string::npos)
      << ended.out;
  fs::remove(dir_ + "/rx.cfile");

  fs::create_directory(dir_ + "/out");
  Result tx = interruptedRun(
      {"run", fixture("tx_ramp.yaml"), "--steps", forever, "--record-tx", "out/tx.cfile"}, dir_,
      "out/tx_radio0_channel0.cfile", SIGINT, [&] { fs::remove_all(dir_ + "/out"); });
  EXPECT_EQ(tx.status, 2) << tx.out;
  EXPECT_NE(tx.out.find("orvane-sim: cannot write 'out/tx_radio0_channel0.cfile': " + removed),
            std::string::npos)
      << tx.out;
}

// A small file system that fills up: every format, sinks and the transmit record alike, ends the
// run with exit 2 naming the file and the reason, and a file holds only whole frames.
TEST_F(OrvaneSim, AFullDiskEndsTheRunNamingTheFile) {
  const std::string mount = dir_ + "/small";
  fs::create_directory(mount);
  if (::mount("orvane-test", mount.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (needs root): " << std::strerror(errno);
  struct Case {
    std::vector<std::string> args;
    std::string file;
    bool hdf5 = false;  // MAT 7.3
  };
  std::vector<Case> cases = {
      {{"run", fixture("rx_demo.yaml"), "--steps", "1000"}, "rx.cfile"},
      {{"run", fixture("tx_ramp.yaml"), "--steps", "1000", "--record-tx", "tx.cfile"},
       "tx_radio0_channel0.cfile"},
      {{"run", fixture("tx_ramp.yaml"), "--steps", "1000", "--record-tx", "tx.sigmf-data"},
       "tx_radio0_channel0.sigmf-data"},
      {{"run", fixture("rx_sigmf.yaml"), "--steps", "1000"}, "rx.sigmf-data"},
      {{"run", fixture("rx_formats.yaml"), "--steps", "1000"}, "rx.mat"},
  };
#ifndef ORVANE_NO_MATIO
  cases.push_back(
      {{"run", fixture("tx_ramp.yaml"), "--steps", "1000", "--record-tx", "tx.mat"}, "tx.mat"});
  // Planned beyond MAT 5's 2 GiB (140000 frames of 1024 complex doubles; 600000 of 1024 complex
  // int16 sent), so MAT 7.3, which HDF5 writes as the run goes: the disk fills in the first
  // steps, and HDF5's failures, which libmatio does not pass on, end the run there.
  cases.push_back({{"run", std::string(ORVANE_EXAMPLES) + "/rx_tone.yaml", "--steps", "140000"},
                   "rx_tone.mat",
                   true});
  cases.push_back({{"run", fixture("tx_ramp.yaml"), "--steps", "600000", "--record-tx", "tx.mat"},
                   "tx.mat",
                   true});
#endif
  // HDF5 keeps the chunk it could not write (one of at most 64 KiB: nothing is written after the
  // first failure) and frees it at no point, which a sanitizer build would count as a leak at exit.
  const std::string hdf5Leak = dir_ + "/hdf5_chunk.supp";
  std::ofstream(hdf5Leak) << "leak:libhdf5\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[3] + " " + c.file);
    std::vector<std::string> environment;
    if (c.hdf5) environment.push_back("LSAN_OPTIONS=suppressions=" + hdf5Leak);
    Result r = runSim(c.args, mount, environment);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string message = "cannot write '" + c.file + "': No space left on device.";
    const size_t at = r.err.find(message);
    EXPECT_NE(at, std::string::npos) << r.err;
    // Once, and nothing of what the libraries below would print.
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("HDF5"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out.find("HDF5"), std::string::npos) << r.out.substr(0, 2000);
    // The run stopped at the failure: no summary of the planned steps.
    EXPECT_EQ(r.out.find("orvane-sim: " + c.args[3] + " steps"), std::string::npos)
        << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 2000));
    if (c.file.find(".cfile") != std::string::npos) {
      EXPECT_EQ(fs::file_size(mount + "/" + c.file) % 8, 0u);
    }
    if (c.file == "rx_tone.mat") {
      // A MAT 7.3 file whose structure HDF5 could not complete is claimed to hold nothing.
      EXPECT_NE(r.out.find("rx_tone.mat (MAT 7.3) holds the 0 samples per port received before "
                           "the run stopped (" +
                           message + ")"),
                std::string::npos)
          << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 2000));
    }
    for (const auto &entry : fs::directory_iterator(mount)) fs::remove(entry.path());
  }
  umount2(mount.c_str(), MNT_DETACH);
}

#ifndef ORVANE_NO_MATIO
// Starts orvane-sim with `args` in `dir` and kills it with SIGKILL, which nothing in the program
// sees, once `ready()` holds (or after a minute, or when the run has ended by itself). Returns
// the exit status, 128 + the signal when killed.
int killedRun(const std::vector<std::string> &args, const std::string &dir,
              const std::function<bool()> &ready) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = startSim(args, dir, null);
  close(null);
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &wstatus, WNOHANG) == pid) return exitStatus(wstatus);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &wstatus, 0);
  return exitStatus(wstatus);
}

// VAR_written of a MAT-file, or -1 when the file or the count is not (yet) there.
double writtenCount(const std::string &path, const std::string &variable) {
  mat_t *mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return -1;
  double n = -1;
  if (matvar_t *v = Mat_VarRead(mat, (variable + "_written").c_str())) {
    if (v->class_type == MAT_C_DOUBLE && !v->isComplex && v->rank == 2 && v->dims[0] == 1 &&
        v->dims[1] == 1)
      n = *static_cast<const double *>(v->data);
    Mat_VarFree(v);
  }
  Mat_Close(mat);
  return n;
}

// A run killed with SIGKILL mid-way (paced by its radio, so that the kill comes after some
// flushes and long before the end) leaves each MAT 5 file at its planned size, padded with zeros,
// with VAR_written before VAR saying how many rows hold samples: a sink's file and the transmit
// record alike. Octave loads the file, count and all.
TEST_F(OrvaneSim, AKilledRunLeavesMat5FilesThatCountTheRowsWritten) {
  std::ofstream(dir_ + "/paced_rx.yaml")
      << "model: paced_rx\nsteps: 3000\nrealtime: true\nradios:\n"
      << "  - {serial: \"4f3a0b12\", rx: [\"WBX NG RX\", \"None\"], tx: [\"WBX NG TX\", "
         "\"None\"]}\n"
      << "air: [{frequency: 100.1e6, amplitude: 8000}]\nnoise: 20\nblocks:\n"
      << "  - {name: RX, type: orvane_rx, dialog: {decimation: 64, vector_length: 1024, "
         "sideA_subdev1_datatype: INT16 Complex, sideA_subdev1_frequency: 100e6}}\n"
      << "  - {name: Sink, type: sink, file: rx.mat}\nlines:\n  - [\"RX/1\", \"Sink/1\"]\n";
  std::ifstream ramp(fixture("tx_ramp.yaml"));
  std::ofstream(dir_ + "/paced_tx.yaml")
      << std::string((std::istreambuf_iterator<char>(ramp)), std::istreambuf_iterator<char>())
      << "realtime: true\n";
  struct Case {
    std::vector<std::string> args;
    std::string file, variable;
    bool ramp;  // the samples are the ramp I = n, Q = -n (saturated), else a tone of 8000
  };
  const Case cases[] = {
      {{"run", "paced_rx.yaml"}, "rx.mat", "Sink", false},
      {{"run", "paced_tx.yaml", "--steps", "3000", "--record-tx", "tx.mat"},
       "tx.mat",
       "radio0_channel0",
       true},
  };
  const uint64_t planned = 3000 * 1024;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_ + "/" + c.file;
    fs::remove(path);
    const int status = killedRun(c.args, dir_, [&] { return writtenCount(path, c.variable) > 0; });
    EXPECT_EQ(status, 128 + SIGKILL);
    const double count = writtenCount(path, c.variable);
    ASSERT_GT(count, 0);
    ASSERT_LT(count, planned);
    const auto rows = static_cast<size_t>(count);
    mat_t *mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    matvar_t *var = Mat_VarRead(mat, c.variable.c_str());
    ASSERT_NE(var, nullptr);
    ASSERT_EQ(var->class_type, MAT_C_INT16);
    ASSERT_TRUE(var->isComplex);
    ASSERT_EQ(var->dims[0], planned);  // laid out at the planned size: the rest is padding
    const auto *split = static_cast<const mat_complex_split_t *>(var->data);
    const auto *re = static_cast<const int16_t *>(split->Re),
               *im = static_cast<const int16_t *>(split->Im);
    for (size_t n = 0; n < rows; ++n) {
      if (c.ramp) {
        ASSERT_EQ(re[n], static_cast<int16_t>(std::min<size_t>(n, 32767))) << n;
        ASSERT_EQ(im[n], static_cast<int16_t>(-static_cast<long>(std::min<size_t>(n, 32768)))) << n;
      } else {
        ASSERT_GT(std::hypot(re[n], im[n]), 4000) << n;
      }
    }
    EXPECT_EQ(re[planned - 1], 0);
    EXPECT_EQ(im[planned - 1], 0);
    Mat_VarFree(var);
    Mat_Close(mat);
#ifdef ORVANE_OCTAVE_CLI
    const std::string v = c.variable, k = c.variable + "_written";
    const std::string check =
        "load " + c.file + "; assert(isequal(" + k + ", " + std::to_string(rows) + ")); x = " + v +
        "(1:" + k + "); n = (0:" + k + "-1)';" +
        (c.ramp ? "assert(isequal(double(x), min(n, 32767) - 1i * min(n, 32768)));"
                : "assert(all(abs(x) > 4000));") +
        "disp('loaded');";
    FILE *p = popen(("cd '" + dir_ + "' && " + ORVANE_OCTAVE_CLI + " --no-gui --quiet --eval \"" +
                     check + "\" 2>&1")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    std::string loaded;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) loaded.append(buf, got);
    EXPECT_EQ(pclose(p), 0) << loaded;
    EXPECT_NE(loaded.find("loaded"), std::string::npos) << loaded;
#endif
  }
}
#endif
#endif

// The picture of a recording: one PNG per channel of the size drawn, and the strongest component
// reported where the tone is (100 kHz above the centre in the first example).
TEST_F(OrvaneSim, PlotShowsTheToneOfTheFirstExampleAtItsOffset) {
  Result run = sim({"run", std::string(ORVANE_EXAMPLES) + "/rx_tone.yaml"});
#ifdef ORVANE_NO_MATIO
  EXPECT_EQ(run.status, 2);
#else
  ASSERT_EQ(run.status, 0) << run.err;
  Result r =
      sim({"plot", "rx_tone.mat", "--rate", "1e6", "--frequency", "100e6", "-o", "tone.png"});
#ifdef ORVANE_NO_PLOT
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("this build has no FFTW and PLplot"), std::string::npos) << r.err;
#else
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string key = "rx_tone.mat: Sink: strongest component ";
  const size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  char unit[8] = {0};
  double value = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at + key.size(), "%lf %7s", &value, unit), 2) << r.out;
  EXPECT_EQ(std::string(unit), "kHz");
  EXPECT_NEAR(value, 100.0, 0.25) << r.out;  // within a bin of 244 Hz
  EXPECT_NE(r.out.find("(100.100 MHz), -12."), std::string::npos) << r.out;
  std::vector<char> png = fileBytes(dir_ + "/tone.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.data() + 1, 3), "PNG");
  auto bigEndian = [&](size_t i) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[i])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[i + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[i + 2])) << 8) |
           static_cast<unsigned char>(png[i + 3]);
  };
  EXPECT_EQ(bigEndian(16), 1000u);  // IHDR width and height
  EXPECT_EQ(bigEndian(20), 750u);

  // A file without a rate is drawn in cycles per sample; a file that is no recording is refused.
  Result normalised = sim({"plot", "rx_tone.mat"});
  ASSERT_EQ(normalised.status, 0) << normalised.err;
  EXPECT_NE(normalised.out.find("strongest component +0.1000 cycles/sample"), std::string::npos)
      << normalised.out;
  EXPECT_TRUE(fs::exists(dir_ + "/rx_tone.png"));
  Result bad = sim({"plot", "nothing.wav"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "orvane-sim: nothing.wav: a recording ends in .mat, .cfile, .sigmf-data or "
            ".sigmf-meta\n");
#endif
#endif
}

// A recording that is not a regular file (a FIFO, which would wait for a writer for ever, or a
// directory), or a SigMF pair whose metadata is one, is refused at once with exit status 2.
TEST_F(OrvaneSim, PlotRefusesWhatIsNotARegularFileWithoutWaiting) {
#ifdef ORVANE_NO_PLOT
  GTEST_SKIP() << "this build has no FFTW and PLplot: plot reads nothing";
#endif
  struct Case {
    std::string plotted, made;
    bool fifo;
    std::string message;
  };
  std::vector<Case> cases = {
    {"dir.cfile", "dir.cfile", false,
     "dir.cfile: cannot read it: it is a directory, not a regular file"},
#if !defined(_WIN32)
    {"fifo.cfile", "fifo.cfile", true,
     "fifo.cfile: cannot read it: it is a FIFO, not a regular file"},
#ifndef ORVANE_NO_MATIO
    {"fifo.mat", "fifo.mat", true, "fifo.mat: cannot read it: it is a FIFO, not a regular file"},
#endif
#ifndef ORVANE_NO_JSON
    {"pair.sigmf-data", "pair.sigmf-meta", true,
     "pair.sigmf-meta: cannot read it: it is a FIFO, not a regular file"},
    {"data.sigmf-meta", "data.sigmf-data", true,
     "data.sigmf-data: cannot read it: it is a FIFO, not a regular file"},
#endif
#endif
  };
  std::ofstream(dir_ + "/pair.sigmf-data") << "12345678";
  std::ofstream(dir_ + "/data.sigmf-meta") << R"({"global": {"core:datatype": "ci16_le"}})";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plotted);
    const std::string made = dir_ + "/" + c.made;
#if !defined(_WIN32)
    if (c.fifo)
      ASSERT_EQ(mkfifo(made.c_str(), 0600), 0);
    else
#endif
      fs::create_directory(made);
    Result r = runSim({"plot", c.plotted}, dir_, {}, 30);  // the deadline only guards a hang
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "orvane-sim: " + c.message + "\n");
  }
}

// A sink whose file cannot be opened says that it could not be written, not that it holds 0
// samples in a format it never had.
TEST_F(OrvaneSim, ASinkWhoseFileCannotBeOpenedSaysSo) {
  std::ifstream in(fixture("rx_demo.yaml"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.replace(text.find("file: rx.cfile"), 14, "file: nowhere/rx.cfile");
  std::ofstream(dir_ + "/nowhere.yaml") << text;
  Result r = sim({"run", "nowhere.yaml"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out,
            "orvane-sim: sink 'rx_demo/Sink': nowhere/rx.cfile could not be written (cannot write "
            "'nowhere/rx.cfile': " +
                std::string(std::strerror(ENOENT)) + ".)\n");
  EXPECT_NE(r.err.find("cannot write 'nowhere/rx.cfile'"), std::string::npos) << r.err;
}

#if defined(ORVANE_OCTAVE_CLI) && !defined(ORVANE_NO_MATIO)
// Octave loads every MAT-file that sinks and the transmit record write, short and long (many
// flushes; MAT 7.3 beyond 2 GiB, cut short by Ctrl-C), with the values that the raw SigMF data of
// the same port holds.
TEST_F(OrvaneSim, OctaveLoadsWhatTheSinksAndTheTransmitRecordWrite) {
  Result rx = sim({"run", fixture("rx_formats.yaml"), "--steps", "3000"});
  ASSERT_EQ(rx.status, 0) << rx.err;
  Result tx = sim({"run", fixture("tx_ramp.yaml"), "--steps", "700", "--record-tx", "tx.mat"});
  ASSERT_EQ(tx.status, 0) << tx.err;
  const std::string script =
      "load rx.mat; f = fopen('rx.sigmf-data'); raw = fread(f, Inf, 'int16=>double'); fclose(f);"
      "assert(iscomplex(M) && isequal(size(M), [3072000 1]));"
      "assert(isequal(real(M), raw(1:2:end)) && isequal(imag(M), raw(2:2:end)));"
      "load tx.mat; n = (0:700*1024-1)';"
      "assert(isequal(size(radio0_channel0), [716800 1]));"
      // The ramp saturates at the ends of int16.
      "assert(isequal(double(radio0_channel0), min(n, 32767) - 1i * min(n, 32768)));"
      "disp('same values');";
  const std::string command = "cd '" + dir_ + "' && " + ORVANE_OCTAVE_CLI +
                              " --no-gui --quiet --eval \"" + script + "\" 2>&1";
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("same values"), std::string::npos) << out;

  // A run planned beyond MAT 5's 2 GiB writes MAT 7.3, whose complex double matrix Octave loads.
  Result long73 =
      interruptedRun({"run", std::string(ORVANE_EXAMPLES) + "/rx_tone.yaml", "--steps", "1000000"},
                     dir_, "rx_tone.mat");
  ASSERT_EQ(long73.status, 130) << long73.out;
  ASSERT_NE(long73.out.find("rx_tone.mat (MAT 7.3) holds the "), std::string::npos) << long73.out;
  const long long steps = std::atoll(long73.out.c_str() + long73.out.find("orvane-sim: ") + 12);
  const std::string check = "load rx_tone.mat; assert(iscomplex(Sink) && isequal(size(Sink), [" +
                            std::to_string(steps * 1024) +
                            " 1])); assert(abs(mean(abs(Sink)) - 8000) < 50); disp('loaded');";
  FILE *q = popen(("cd '" + dir_ + "' && " + ORVANE_OCTAVE_CLI + " --no-gui --quiet --eval \"" +
                   check + "\" 2>&1")
                      .c_str(),
                  "r");
  ASSERT_NE(q, nullptr);
  std::string loaded;
  while ((got = fread(buf, 1, sizeof buf, q)) > 0) loaded.append(buf, got);
  EXPECT_EQ(pclose(q), 0) << loaded;
  EXPECT_NE(loaded.find("loaded"), std::string::npos) << loaded;
}
#endif

#ifndef ORVANE_NO_MATIO
// The loopback example as a user runs it: what the receiver wrote to loopback.mat is the tone the
// transmitter sent on the same radio, 10 kHz at 1 MS/s with an amplitude of 1000.
TEST_F(OrvaneSim, LoopbackExampleReceivesTheTransmittedTone) {
  Result r = sim({"run", std::string(ORVANE_EXAMPLES) + "/tx_loopback.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  mat_t *file = Mat_Open((dir_ + "/loopback.mat").c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(file, nullptr);
  matvar_t *var = Mat_VarRead(file, "Sink");
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(var->class_type, MAT_C_DOUBLE);
  ASSERT_TRUE(var->isComplex);
  ASSERT_EQ(var->dims[0], 20u * 1024);
  auto *split = static_cast<mat_complex_split_t *>(var->data);
  const auto *re = static_cast<const double *>(split->Re),
             *im = static_cast<const double *>(split->Im);
  // The receiver may hear the first frames before anything was sent: look at the last ten.
  const double kPi = 3.14159265358979323846;
  const double expectedStep = 2 * kPi * 10e3 / 1e6;
  for (size_t n = 10 * 1024; n + 1 < 20u * 1024; ++n) {
    const double amplitude = std::hypot(re[n], im[n]);
    ASSERT_NEAR(amplitude, 1000, 1.0) << "sample " << n;
    const double step =
        std::arg(std::complex<double>(re[n + 1], im[n + 1]) / std::complex<double>(re[n], im[n]));
    ASSERT_NEAR(step, expectedStep, 2e-3) << "sample " << n;
  }
  Mat_VarFree(var);
  Mat_Close(file);
}
#endif

// A radio unplugged at a step of the run (the model file's unplug_at_step): the command window
// shows libusrp's failed transfer and failed stop, the block's own error ends the run with exit
// 1, no summary claims the steps, and the files hold the frames before the unplug.
struct UnplugRunCase {
  const char *name;
  const char *unplugAtStep;
  bool transmit;  // a ramp into a transmitter, else a receiver into a sink
  int status;
  std::string out, err;  // exactly
  std::string file;
  uintmax_t bytes;
};

TEST_F(OrvaneSim, AnUnpluggedRadioEndsTheRunWithTheBlocksError) {
  const std::string rxWindow =
      "fusb::_reap: No such device\norvane_rx: short read.  Expected 4096, got -1\n"
      "usrp_basic_rx: failed to stop end point\n";
  const std::string txWindow =
      "fusb::_submit_urb: No such device\n_submit_urb failed\nusrp_basic_tx: failed to stop end "
      "point\n";
  const std::string sink = "orvane-sim: sink 'unplug/Sink': rx.cfile (.cfile) holds ";
  const std::string stopped = " samples per port received before the run stopped\n";
  const UnplugRunCase cases[] = {
      {"receiver at step 3", "3", false, 1, rxWindow + sink + "the 3072" + stopped,
       "Reading from the USRP failed.\n", "rx.cfile", 3072 * 8},
      {"receiver at step 0", "0", false, 1, rxWindow + sink + "the 0" + stopped,
       "Reading from the USRP failed.\n", "rx.cfile", 0},
      {"transmitter at step 3", "3", true, 1, txWindow, "Writing to the USRP failed.\n", "tx.cfile",
       3072 * 8},
      {"after the last step", "5", false, 0,
       "orvane-sim: 5 steps, received 5120 samples per channel, sent 0 samples per channel, 0 "
       "overruns, 0 underruns\n" +
           sink + "5120 samples per port",
       "", "rx.cfile", 5120 * 8},
  };
  for (const UnplugRunCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ + "/unplug.yaml")
        << "model: unplug\nsteps: 5\nradios:\n"
        << "  - {rx: [\"Basic Rx\", \"None\"], tx: [\"Basic Tx\", \"None\"], unplug_at_step: "
        << c.unplugAtStep << "}\nblocks:\n"
        << (c.transmit ? "  - {name: Ramp, type: source, signal: ramp, datatype: INT16 Complex}\n"
                         "  - {name: TX, type: orvane_tx, dialog: {sideA_subdev1_datatype: INT16 "
                         "Complex}}\nlines:\n  - [\"Ramp/1\", \"TX/1\"]\n"
                       : "  - {name: RX, type: orvane_rx, dialog: {sideA_subdev1_datatype: INT16 "
                         "Complex}}\n  - {name: Sink, type: sink, file: rx.cfile}\nlines:\n"
                         "  - [\"RX/1\", \"Sink/1\"]\n");
    std::vector<std::string> args = {"run", "unplug.yaml"};
    if (c.transmit) args.insert(args.end(), {"--record-tx", "tx.cfile"});
    const Result r = sim(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;  // the strongest component follows
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    ASSERT_TRUE(fs::exists(dir_ + "/" + c.file));
    EXPECT_EQ(fs::file_size(dir_ + "/" + c.file), c.bytes);
    fs::remove(dir_ + "/" + c.file);
  }
  std::ofstream(dir_ + "/unplug.yaml")
      << "model: unplug\nradios:\n  - {unplug_at_step: soon}\nblocks: []\n";
  const Result bad = sim({"run", "unplug.yaml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "unplug.yaml:3: radios[0].unplug_at_step: expected a step number (a whole number from "
            "0), got 'soon'\n");
}

// What the radio library writes on standard error during a run reaches the command window,
// which orvane-sim prints: the overrun markers of a receiver over the USB's rate.
TEST_F(OrvaneSim, OverrunMarkersOfTheRadioLibraryShowInTheCommandWindow) {
  Result r = sim({"run", fixture("rx_overrun.yaml")});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t summary = r.out.find("orvane-sim: 1000 steps");
  ASSERT_NE(summary, std::string::npos) << r.out;
  const std::string window = r.out.substr(0, summary);
  size_t markers = 0;
  for (size_t at = window.find("uO"); at != std::string::npos; at = window.find("uO", at + 2)) {
    ++markers;
  }
  EXPECT_GE(markers, 1u) << r.out;
  EXPECT_NE(r.out.find(", " + std::to_string(markers) + " overruns,", summary), std::string::npos)
      << r.out;
  EXPECT_EQ(window.back(), '\n') << "the summary starts a line of its own";
  // Beside the flags, what they understate: half of the radio's 16 MS/s never reached the host,
  // as many samples as were received.
  EXPECT_NE(r.out.find(" underruns, 4096000 samples per channel lost in overruns\n", summary),
            std::string::npos)
      << r.out.substr(summary);
}

// How many times `what` stands in `text`.
size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// The fixture's model, with a SigMF sink and (where the build writes them) a MAT-file sink on the
// receiver's port; `realtime` paces the radio at its sample rate.
std::string overrunModel(bool realtime) {
  std::ifstream in(fixture("rx_overrun.yaml"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (realtime) text.replace(text.find("steps: 1000\n"), 12, "steps: 1000\nrealtime: true\n");
  text += "  - {name: G, type: sink, file: rx.sigmf-data}\n";
#ifndef ORVANE_NO_MATIO
  text += "  - {name: M, type: sink, file: rx.mat}\n";
#endif
  text += "lines:\n  - [\"RX/1\", \"G/1\"]\n";
#ifndef ORVANE_NO_MATIO
  text += "  - [\"RX/1\", \"M/1\"]\n";
#endif
  return text;
}

#ifndef ORVANE_NO_JSON
// Every overrun that the summary counts is an annotation of the SigMF recording and a row of the
// MAT-file's M_overruns, at the first sample of the frame whose read reported it, with the
// samples the simulated radio lost since the mark before. In virtual time the radio's polls
// of the flag (every 0.1 s of stream at the USB's nominal rate, 391 frames of 4096 samples here)
// place them exactly; paced, the counts still agree.
TEST_F(OrvaneSim, EveryOverrunTheSummaryCountsIsMarkedInTheSinksFiles) {
  for (bool realtime : {false, true}) {
    SCOPED_TRACE(realtime ? "paced" : "virtual time");
    std::ofstream(dir_ + "/overrun.yaml") << overrunModel(realtime);
    const Result r = sim({"run", "overrun.yaml"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t summary = r.out.find("orvane-sim: 1000 steps");
    ASSERT_NE(summary, std::string::npos) << r.out;
    const std::string window = r.out.substr(0, summary);
    const size_t markers = occurrences(window, "uO");
    ASSERT_GE(markers, 2u) << r.out;
    EXPECT_NE(r.out.find(", " + std::to_string(markers) + " overruns,", summary), std::string::npos)
        << r.out;
    const size_t lostAt = r.out.find(" samples per channel lost in overruns\n", summary);
    ASSERT_NE(lostAt, std::string::npos) << r.out;
    const uint64_t lostInAll =
        std::strtoull(r.out.c_str() + r.out.rfind(", ", lostAt) + 2, nullptr, 10);
    const std::string marked = "; " + std::to_string(markers) + " overruns marked\n";
    const size_t sigmfLine = r.out.find("orvane-sim: sink 'rx_overrun/G': rx.sigmf-data (SigMF)");
    ASSERT_NE(sigmfLine, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find('\n', sigmfLine) + 1 - marked.size(), marked.size()), marked)
        << r.out;

    std::ifstream metaIn(dir_ + "/rx.sigmf-meta");
    const nlohmann::json meta = nlohmann::json::parse(metaIn);
    const nlohmann::json &annotations = meta["annotations"];
    ASSERT_EQ(annotations.size(), markers) << annotations.dump(1);
    EXPECT_EQ(
        meta["global"]["core:extensions"],
        nlohmann::json::parse(R"([{"name": "orvane", "version": "1.0.0", "optional": true}])"));
    std::vector<uint64_t> starts, lost;
    for (const nlohmann::json &a : annotations) {
      starts.push_back(a["core:sample_start"].get<uint64_t>());
      lost.push_back(a["orvane:samples_lost"].get<uint64_t>());
      EXPECT_EQ(a["core:sample_count"], 0);
      EXPECT_EQ(a["core:label"], "overrun");
      EXPECT_EQ(a["core:comment"],
                "overrun: " + std::to_string(lost.back()) + " samples lost before this sample");
      EXPECT_EQ(starts.back() % 4096, 0u) << "the first sample of a frame";
      EXPECT_LT(starts.back(), 4096000u);
      EXPECT_GT(lost.back(), 0u);
      if (starts.size() > 1) {
        EXPECT_GT(starts.back(), starts[starts.size() - 2]);
      }
    }
    uint64_t sum = 0;
    for (uint64_t n : lost) sum += n;
    EXPECT_LE(sum, lostInAll);
    if (!realtime) {
      EXPECT_EQ(starts, (std::vector<uint64_t>{390 * 4096, 781 * 4096}));
      EXPECT_EQ(lost, (std::vector<uint64_t>{391 * 4096, 391 * 4096}));
    }
#ifndef ORVANE_NO_MATIO
    EXPECT_NE(r.out.find("rx.mat (MAT 5) holds 4096000 samples per port"), std::string::npos);
    EXPECT_NE(r.out.find(marked, r.out.find("orvane-sim: sink 'rx_overrun/M'")), std::string::npos)
        << r.out;
    mat_t *mat = Mat_Open((dir_ + "/rx.mat").c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    matvar_t *var = Mat_VarRead(mat, "M_overruns");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->class_type, MAT_C_DOUBLE);
    ASSERT_EQ(var->dims[0], markers);
    EXPECT_EQ(var->dims[1], 1u);
    for (size_t k = 0; k < markers; ++k)
      EXPECT_EQ(static_cast<const double *>(var->data)[k], static_cast<double>(starts[k]));
    Mat_VarFree(var);
    Mat_Close(mat);
#endif
  }

  // A receiver that loses nothing: no annotation, no extension, an empty column, the sink lines
  // as they were.
#ifndef ORVANE_NO_MATIO
  const Result quiet = sim({"run", std::string(ORVANE_EXAMPLES) + "/rx_tone.yaml", "--steps", "5"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("marked"), std::string::npos) << quiet.out;
  mat_t *mat = Mat_Open((dir_ + "/rx_tone.mat").c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(mat, nullptr);
  matvar_t *var = Mat_VarRead(mat, "Sink_overruns");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->dims[0], 0u);
  EXPECT_EQ(var->dims[1], 1u);
  Mat_VarFree(var);
  Mat_Close(mat);
#endif
  std::ofstream(dir_ + "/quiet.yaml") << "model: quiet\nsteps: 3\nblocks:\n"
                                         "  - {name: RX, type: orvane_rx}\n"
                                         "  - {name: G, type: sink, file: q.sigmf-data}\n"
                                         "lines:\n  - [\"RX/1\", \"G/1\"]\n";
  const Result quietSigmf = sim({"run", "quiet.yaml"});
  ASSERT_EQ(quietSigmf.status, 0) << quietSigmf.err;
  EXPECT_EQ(quietSigmf.out.find("marked"), std::string::npos) << quietSigmf.out;
  std::ifstream quietIn(dir_ + "/q.sigmf-meta");
  const nlohmann::json quietMeta = nlohmann::json::parse(quietIn);
  EXPECT_EQ(quietMeta["annotations"], nlohmann::json::array());
  EXPECT_FALSE(quietMeta["global"].contains("core:extensions"));
}

// A transmitter that cannot keep up with its radio in real time (a Flex board retuned at every
// step keeps the model 0.5 ms, four times as long as a frame lasts at 8 MS/s): every underrun
// that the summary counts is an annotation of the SigMF transmit record at the first sample of
// the write that reported it; the radio library does not say how long the DAC went without.
TEST_F(OrvaneSim, EveryUnderrunTheSummaryCountsIsMarkedInTheSigmfTransmitRecord) {
  std::string steps = "[";
  for (int k = 0; k < 1600; ++k)
    steps += (k > 0 ? "; " : "") + std::to_string(k) + (k % 2 != 0 ? " 2.46e9" : " 2.45e9");
  steps += "]";
  std::ofstream(dir_ + "/tx_slow.yaml")
      << "model: tx_slow\nsteps: 1600\nrealtime: true\nblocks:\n"
         "  - {name: Ramp, type: source, signal: ramp, amplitude: 1, datatype: INT16 Complex, "
         "vector_length: 1024}\n"
         "  - name: TX\n    type: orvane_tx\n"
         "    dialog: {decimation: 16, vector_length: 1024, sideA_subdev1_datatype: Disabled,\n"
         "             sideB_subdev1_datatype: INT16 Complex, sideB_subdev1_frequency: 2.45e9,\n"
         "             sideB_subdev1_frequency_port: \"on\"}\n"
         "  - {name: Tuning, type: step, steps: \""
      << steps << "\"}\nlines:\n  - [\"Ramp/1\", \"TX/1\"]\n  - [\"Tuning/1\", \"TX/2\"]\n";
  const Result r = sim({"run", "tx_slow.yaml", "--record-tx", "tx.sigmf-data"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t summary = r.out.find("orvane-sim: 1600 steps");
  ASSERT_NE(summary, std::string::npos) << r.out;
  const std::string window = r.out.substr(0, summary);
  const size_t markers = occurrences(window, "uU");
  ASSERT_GE(markers, 1u) << r.out;
  EXPECT_NE(r.out.find(" " + std::to_string(markers) + " underruns", summary), std::string::npos)
      << r.out;
  std::ifstream metaIn(dir_ + "/tx.sigmf-meta");
  const nlohmann::json meta = nlohmann::json::parse(metaIn);
  const nlohmann::json &annotations = meta["annotations"];
  ASSERT_EQ(annotations.size(), markers) << annotations.dump(1);
  uint64_t previous = 0;
  for (const nlohmann::json &a : annotations) {
    const uint64_t start = a["core:sample_start"].get<uint64_t>();
    EXPECT_EQ(start % 1024, 0u) << "the first sample of a write";
    EXPECT_LT(start, 1600u * 1024);
    EXPECT_GE(start, previous);
    previous = start;
    EXPECT_EQ(a["core:sample_count"], 0);
    EXPECT_EQ(a["core:label"], "underrun");
    EXPECT_EQ(a["core:comment"], "underrun: samples lost not known");
    EXPECT_FALSE(a.contains("orvane:samples_lost"));
  }
  EXPECT_FALSE(meta["global"].contains("core:extensions"));
}
#endif

#if !defined(ORVANE_NO_PLOT) && !defined(ORVANE_NO_JSON)
// The pixels of an 8-bit RGB or RGBA PNG without interlace (what PLplot's cairo driver writes),
// as rows of RGB triples; empty for anything else.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgb;  // row after row
  const unsigned char *at(uint32_t x, uint32_t y) const { return &rgb[(y * width + x) * 3]; }
};

Picture readPng(const std::vector<char> &png) {
  Picture p;
  auto word = [&](size_t i) {
    return (uint32_t(uint8_t(png[i])) << 24) | (uint32_t(uint8_t(png[i + 1])) << 16) |
           (uint32_t(uint8_t(png[i + 2])) << 8) | uint8_t(png[i + 3]);
  };
  if (png.size() < 33) return p;
  int depth = 0, colour = 0, interlace = 1;
  std::vector<unsigned char> packed;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = word(at);
    const std::string type(png.data() + at + 4, 4);
    if (at + 12 + length > png.size()) return {};
    if (type == "IHDR") {
      p.width = word(at + 8);
      p.height = word(at + 12);
      depth = uint8_t(png[at + 16]);
      colour = uint8_t(png[at + 17]);
      interlace = uint8_t(png[at + 20]);
    } else if (type == "IDAT") {
      packed.insert(packed.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  const size_t bpp = colour == 6 ? 4 : colour == 2 ? 3 : 0;
  if (depth != 8 || bpp == 0 || interlace != 0) return {};
  const size_t stride = p.width * bpp;
  std::vector<unsigned char> raw(p.height * (stride + 1));
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, packed.data(), packed.size()) != Z_OK || size != raw.size())
    return {};
  std::vector<unsigned char> prior(stride, 0), row(stride);
  p.rgb.resize(size_t(p.width) * p.height * 3);
  for (uint32_t y = 0; y < p.height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char *in = &raw[y * (stride + 1) + 1];
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
      int predicted = 0;
      if (filter == 1) predicted = a;
      if (filter == 2) predicted = b;
      if (filter == 3) predicted = (a + b) / 2;
      if (filter == 4) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = static_cast<unsigned char>(in[i] + predicted);
    }
    for (uint32_t x = 0; x < p.width; ++x)
      std::memcpy(&p.rgb[(size_t(y) * p.width + x) * 3], &row[x * bpp], 3);
    prior = row;
  }
  return p;
}

// The columns of the time plot (its frame below the legends) that hold the orange of the marks,
// however faint.
std::vector<uint32_t> markColumns(const Picture &p) {
  std::vector<uint32_t> columns;
  for (uint32_t x = 0; x < p.width; ++x)
    for (uint32_t y = p.height * 66 / 100; y < p.height * 90 / 100; ++y) {
      const unsigned char *c = p.at(x, y);
      if (c[0] > 200 && c[1] > 90 && c[1] < 190 && c[2] < 120) {
        columns.push_back(x);
        break;
      }
    }
  return columns;
}

// `plot` marks the overruns on the time plot, which starts a quarter of its stretch before the
// first one: a dashed line there, where the same recording without its annotations has none,
// from the SigMF annotations and from the MAT-file's M_overruns alike.
TEST_F(OrvaneSim, PlotMarksTheOverrunsOnTheTimePlot) {
  std::ofstream(dir_ + "/overrun.yaml") << overrunModel(false);
  ASSERT_EQ(sim({"run", "overrun.yaml"}).status, 0);
  std::vector<std::string> files = {"rx.sigmf-data"};
#ifndef ORVANE_NO_MATIO
  files.push_back("rx.mat");
#endif
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    const Result r = sim({"plot", file, "-o", "marked.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string key = "2 overruns marked, 1 on the time plot from sample ";
    const size_t at = r.out.find(key);
    ASSERT_NE(at, std::string::npos) << r.out;
    const uint64_t from = std::strtoull(r.out.c_str() + at + key.size(), nullptr, 10);
    EXPECT_LE(from, 1597440u);
    EXPECT_GT(from + 1000, 1597440u);
    EXPECT_EQ(r.out.find("_overruns"), std::string::npos) << "no channel of its own: " << r.out;
    const Picture marked = readPng(fileBytes(dir_ + "/marked.png"));
    ASSERT_EQ(marked.width, 1000u);
    const std::vector<uint32_t> columns = markColumns(marked);
    ASSERT_FALSE(columns.empty());
    // The plot's frame spans 9 % to 97 % of the width; the mark lies a quarter of the way in.
    EXPECT_GE(columns.front(), 300u);
    EXPECT_LE(columns.back(), 320u);
  }
  // The same samples without the annotations: no mark, and the stretch from the first sample.
  std::ifstream metaIn(dir_ + "/rx.sigmf-meta");
  nlohmann::json meta = nlohmann::json::parse(metaIn);
  meta["annotations"] = nlohmann::json::array();
  std::ofstream(dir_ + "/rx.sigmf-meta") << meta.dump(2);
  const Result plain = sim({"plot", "rx.sigmf-data", "-o", "plain.png"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("marked"), std::string::npos) << plain.out;
  EXPECT_TRUE(markColumns(readPng(fileBytes(dir_ + "/plain.png"))).empty());
}
#endif

// Retuning takes what the board takes. A Flex board's synthesiser writes keep the model 0.5 ms
// at every retune, twice as long as a frame of 1024 samples at 4 MS/s lasts: in real time the
// radio's ring of USB blocks fills within a few hundred steps and libusrp's polls (every 390
// frames here) report overruns; in virtual time the same model has none.
TEST_F(OrvaneSim, RetuningAFlexBoardEveryStepOverrunsInRealTimeOnly) {
  std::string steps = "[";
  for (int k = 0; k < 1200; ++k)
    steps += (k > 0 ? "; " : "") + std::to_string(k) + (k % 2 != 0 ? " 2.46e9" : " 2.45e9");
  steps += "]";
  for (const char *realtime : {"false", "true"}) {
    SCOPED_TRACE(std::string("realtime: ") + realtime);
    const std::string path = dir_ + "/flex_retune.yaml";
    std::ofstream(path) << "model: flex_retune\nsteps: 1200\nrealtime: " << realtime
                        << "\nblocks:\n"
                           "  - name: RX\n"
                           "    type: orvane_rx\n"
                           "    dialog: {decimation: 16, vector_length: 1024,\n"
                           "             sideA_subdev1_datatype: Disabled,\n"
                           "             sideB_subdev1_datatype: INT16 Complex,\n"
                           "             sideB_subdev1_frequency: 2.45e9,\n"
                           "             sideB_subdev1_frequency_port: \"on\"}\n"
                           "  - {name: Tuning, type: step, steps: \""
                        << steps << "\"}\nlines:\n  - [\"Tuning/1\", \"RX/1\"]\n";
    const Result r = sim({"run", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t summary = r.out.find("orvane-sim: 1200 steps, received 1228800 samples");
    ASSERT_NE(summary, std::string::npos) << r.out;
    const size_t count = r.out.find(" overruns,", summary);
    ASSERT_NE(count, std::string::npos) << r.out;
    const int overruns = std::atoi(r.out.c_str() + r.out.rfind(", ", count) + 2);
    const size_t lost = r.out.find(" samples per channel lost in overruns\n", summary);
    if (std::string(realtime) == "true") {
      EXPECT_GE(overruns, 1) << r.out.substr(summary);
      ASSERT_NE(lost, std::string::npos) << r.out.substr(summary);
      EXPECT_GT(std::atoll(r.out.c_str() + r.out.rfind(", ", lost) + 2), 0)
          << r.out.substr(summary);
    } else {
      EXPECT_EQ(overruns, 0) << r.out.substr(summary);
      EXPECT_EQ(lost, std::string::npos) << r.out.substr(summary);
    }
  }
}

#if !defined(_WIN32)
// Runs orvane-sim with standard error (or standard output) on a pseudo-terminal and the other on a
// pipe; once `until` has appeared on the terminal, sends SIGINT as Ctrl-C would. Result::err (or
// out) holds what reached the terminal.
Result runOnTerminal(const std::vector<std::string> &args, const std::string &dir,
                     bool errOnTerminal, const std::string &until) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return Result{};
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const std::string slave = ptsname(master);
  int other[2];
  EXPECT_EQ(pipe2(other, O_CLOEXEC), 0);
  auto inChild = [&] {
    setsid();
    const int terminal = open(slave.c_str(), O_RDWR);
    if (terminal < 0) _exit(126);
    dup2(terminal, errOnTerminal ? 2 : 1);
    dup2(other[1], errOnTerminal ? 1 : 2);
  };
  bool interrupted = false;
  auto interrupt = [&](pid_t pid, const Result &sofar) {
    if (other[1] >= 0) close(other[1]);
    other[1] = -1;
    if (!interrupted && (errOnTerminal ? sofar.err : sofar.out).find(until) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  };
  std::string Result::*terminal = errOnTerminal ? &Result::err : &Result::out;
  std::string Result::*pipe = errOnTerminal ? &Result::out : &Result::err;
  return runChild(args, dir, {}, inChild, {{master, terminal}, {other[0], pipe}}, kDeadlineSeconds,
                  interrupt);
}

// A run of 2^63-1 steps may be started: on a terminal it shows its progress (standard error
// first, standard output when only that is a terminal), never on a pipe, and Ctrl-C ends it
// cleanly: exit status 130, the summary of the steps run and the note that it was interrupted
// (a process killed by SIGINT would give 128 + 2 as well, but neither text).
TEST_F(OrvaneSim, ALongRunShowsItsProgressOnATerminalAndCtrlCEndsIt) {
  const std::string path = dir_ + "/long.yaml";
  std::ofstream(path) << "model: m\nsteps: 9223372036854775807\nblocks:\n"
                         "  - {name: C, type: constant, value: 1}\n";
  const std::string shown = " of 9223372036854775807 (0%), ";
  for (bool errOnTerminal : {true, false}) {
    SCOPED_TRACE(errOnTerminal ? "standard error on a terminal" : "standard output on a terminal");
    Result r = runOnTerminal({"run", path}, dir_, errOnTerminal, "; Ctrl-C stops the run");
    const std::string &terminal = errOnTerminal ? r.err : r.out;
    const std::string &pipe = errOnTerminal ? r.out : r.err;
    EXPECT_FALSE(r.hung) << terminal;
    EXPECT_EQ(r.status, 130);
    const std::string both = r.out + r.err;
    EXPECT_NE(both.find(" steps, received "), std::string::npos) << both;
    EXPECT_NE(both.find("orvane-sim: interrupted after "), std::string::npos) << both;
    EXPECT_NE(terminal.find("\rorvane-sim: step "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(shown), std::string::npos) << terminal;
    EXPECT_EQ(pipe.find("orvane-sim: step"), std::string::npos) << pipe;
  }
  // --steps takes the same count.
  Result r = runOnTerminal({"run", path, "--steps", "9223372036854775807"}, dir_, true,
                           "; Ctrl-C stops the run");
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 130);
}
#endif

// --- Dialog sub-functions --------------------------------------------------------------------

TEST_F(OrvaneSim, DialogPrintsTheFieldsWritten) {
  Result r = sim({"dialog", fixture("rx_demo.yaml"), "RX", "SamplingRateAndBandwidth"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out.substr(r.out.find("sampling_rate_and_bandwidth")),
      "sampling_rate_and_bandwidth: \"2 Channels: 2000 kSps, 7812.5 kB/s, 61.0352 Mbit/s.\"\n");
}

TEST_F(OrvaneSim, DialogPrintsFieldsInTheOrderWrittenWithJsonEscaping) {
  Result r = sim({"dialog", fixture("rx_demo.yaml"), "Setup", "BoardInfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("serial_number")),
            "serial_number: \"S/N: 4f3a0b12.\\n\"\n"
            "daughterboards_rx: \"RX A: Basic Rx, RX B: Basic Rx, \"\n"
            "daughterboards_tx: \"TX A: Basic Tx, TX B: <none>.\"\n");
}

TEST_F(OrvaneSim, DialogGetParamPrintsTheValue) {
  struct {
    const char *model, *name, *shown;
  } cases[] = {
      {"rx_demo.yaml", "firmware", "\"std.ihx\"\n"},
      {"rx_demo.yaml", "sample_time_factor", "1\n"},
      // Without a configuration block: the defaults the dialogs fall back on.
      {"fail_decimation.yaml", "bitstream", "\"\"\n"},
      {"fail_decimation.yaml", "sample_time_factor", "1\n"},
      {"fail_decimation.yaml", "usb_nblocks", "0\n"},
  };
  for (const auto &c : cases) {
    Result r = sim({"dialog", fixture(c.model), "RX", "GetParam", c.name});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.shown) << c.model << " " << c.name;
  }
}

TEST_F(OrvaneSim, DialogErrorExitsWithStatus1) {
  Result r = sim({"dialog", fixture("rx_demo.yaml"), "RX", "boardinfo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No valid sub-function specified: boardinfo.\n");
}

// --- Documentation ---------------------------------------------------------------------------

// Table rows of docs/model-format.md: "| `field` | "default" |", or for the slot fields
// "| `S_datatype` | "DOUBLE Complex" | "Disabled" | ..." under a header row naming the slots.
TEST(ModelFormatDoc, ListsTheDefaultOfEveryDialogField) {
  std::ifstream doc(ORVANE_MODEL_FORMAT_DOC);
  ASSERT_TRUE(doc.good());
  std::string section, line;
  std::vector<std::string> slots;
  std::map<std::string, std::map<std::string, std::string>> documented;
  auto cells = [](const std::string &row) {
    std::vector<std::string> out;
    std::stringstream in(row);
    std::string cell;
    std::getline(in, cell, '|');
    while (std::getline(in, cell, '|')) {
      size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return out;
  };
  auto unquote = [](const std::string &c) {
    size_t end = c.find('"', 1);
    return c.size() >= 2 && c[0] == '"' && end != std::string::npos ? c.substr(1, end - 1) : "?";
  };
  while (std::getline(doc, line)) {
    if (line.rfind("### `", 0) == 0) {
      section = line.substr(5, line.find('`', 5) - 5);
      slots.clear();
      continue;
    }
    if (line.rfind("## ", 0) == 0) section.clear();
    if (section.empty() || line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> c = cells(line);
    if (c.size() > 2 && c[0] == "field") slots.assign(c.begin() + 1, c.end());
    if (c.size() < 2 || c[0].size() < 3 || c[0][0] != '`') continue;
    std::string field = c[0].substr(1, c[0].size() - 2);
    if (field.rfind("S_", 0) == 0) {
      for (size_t i = 0; i < slots.size() && i + 1 < c.size(); ++i)
        documented[section][slots[i] + field.substr(1)] = unquote(c[i + 1]);
    } else {
      documented[section][field] = unquote(c[1]);
    }
  }
  // The block types of the blocks' library file as the build made it, and the helpers.
  orvane::simulink::loadBlockLibrary(ORVANE_BLOCK_LIBRARY_FILE);
  const auto &types = orvane::simulink::blockTypeDefaults();
  for (const char *type : {"orvane_rx", "orvane_tx", "orvane_setup", "sink"})
    EXPECT_EQ(types.count(type), 1u) << type;
  for (const auto &[type, fields] : types)
    EXPECT_EQ(documented[type], fields) << "block type " << type;
}

}  // namespace
