// orvane-sim as a user runs it: the built binary in a child process on the model files of
// tests/fixtures/models, with its standard output, standard error and exit status captured.
#include <gtest/gtest.h>
#ifndef ORVANE_NO_MATIO
#include <matio.h>
#endif

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/simulink.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string &name) {
  return std::string(ORVANE_MODEL_FIXTURES) + "/" + name;
}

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
       "the transmit record file out.wav must end in .mat or .cfile"},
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
}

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
    if (std::string(realtime) == "true") {
      EXPECT_GE(overruns, 1) << r.out.substr(summary);
    } else {
      EXPECT_EQ(overruns, 0) << r.out.substr(summary);
    }
  }
}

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
  for (const auto &[type, fields] : orvane::simulink::blockTypeDefaults())
    EXPECT_EQ(documented[type], fields) << "block type " << type;
}

}  // namespace
