// The receiver examples run end to end through orvane-sim, as a new user runs them: the exit
// status, the summary line, and what the MAT files hold (the tones where the models put them).
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Finished {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, not as a failure, so callers check the
// size or the text. Binary mode keeps the byte count exact.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane_rx_examples_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // orvane-sim with the given arguments, in the test's own folder.
  Finished orvaneSim(const std::string &arguments) {
    // The cd makes relative output names land in the test's folder. The arguments reach the shell
    // as they are, so paths in them must already be quoted, as example() and write() return them.
    const std::string command =
        "cd '" + dir_ + "' && '" ORVANE_SIM "' " + arguments + " >out.txt 2>err.txt";
    Finished f;
    const int raw = std::system(command.c_str());
    // -1 stands for a shell that could not be run or did not exit normally.
    f.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    f.out = slurp(dir_ + "/out.txt");
    f.err = slurp(dir_ + "/err.txt");
    return f;
  }
  std::string example(const std::string &name) const {
    return "'" ORVANE_SOURCE_DIR "/examples/" + name + "'";
  }
  std::string write(const std::string &name, const std::string &text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // orvane-sim opens the file.
    std::ofstream(dir_ + "/" + name) << text;
    return "'" + dir_ + "/" + name + "'";
  }

  // A MAT-file variable as complex samples, one vector per column (a real column pair
  // I, Q makes one complex column when pairs is true).
  std::vector<std::vector<std::complex<double>>> columns(const std::string &file,
                                                         const std::string &variable, bool pairs) {
    // Stays empty when the file or the variable cannot be read; callers assert the column count
    // before they index into it.
    std::vector<std::vector<std::complex<double>>> out;
    mat_t *mat = Mat_Open((dir_ + "/" + file).c_str(), MAT_ACC_RDONLY);
    if (mat == nullptr) {
      ADD_FAILURE() << "cannot open " << file;
      return out;
    }
    matvar_t *v = Mat_VarRead(mat, variable.c_str());
    if (v == nullptr) {
      ADD_FAILURE() << "no variable " << variable << " in " << file;
      Mat_Close(mat);
      return out;
    }
    const size_t rows = v->dims[0], cols = v->dims[1];
    auto at = [&](size_t r, size_t c, bool imaginary) -> double {
      // MAT data is stored column by column: with 102400 rows, row 5 of column 1 is element
      // 102405.
      const size_t i = c * rows + r;
      const void *data = v->data;
      // matio keeps complex data as two separate arrays, one real and one imaginary, which share
      // the same index.
      if (v->isComplex) {
        const auto *split = static_cast<const mat_complex_split_t *>(data);
        data = imaginary ? split->Im : split->Re;
      } else if (imaginary) {
        return 0;
      }
      switch (v->class_type) {
        case MAT_C_DOUBLE:
          return static_cast<const double *>(data)[i];
        case MAT_C_INT16:
          return static_cast<const int16_t *>(data)[i];
        default:
          ADD_FAILURE() << "unexpected class " << v->class_type;
          return 0;
      }
    };
    // With pairs, columns 0 and 1 make the first output column, 2 and 3 the second, so the
    // variable needs an even number of columns.
    for (size_t c = 0; c < cols; c += pairs ? 2 : 1) {
      std::vector<std::complex<double>> column(rows);
      for (size_t r = 0; r < rows; ++r) {
        column[r] = pairs ? std::complex<double>(at(r, c, false), at(r, c + 1, false))
                          : std::complex<double>(at(r, c, false), at(r, c, true));
      }
      out.push_back(std::move(column));
    }
    Mat_VarFree(v);
    Mat_Close(mat);
    return out;
  }

  std::string dir_;
};

// Mean magnitude and frequency (Hz at 1 MS/s) of samples [from, from + count).
struct Tone {
  double amplitude = 0, frequency = 0;
};
// Each product of a sample with the conjugate of the one before has the phase step between them as
// its angle; summing first averages the steps without wrap-around trouble. A 100 kHz tone turns
// 0.2 pi per sample, and 0.2 pi / 2 pi * 1e6 gives 100e3. The sign is kept, and the range is half
// the sample rate either way. The count must not be 0 and the window must lie inside x.
Tone toneOf(const std::vector<std::complex<double>> &x, size_t from, size_t count) {
  Tone t;
  std::complex<double> turn = 0;
  for (size_t i = from; i < from + count; ++i) {
    t.amplitude += std::abs(x[i]);
    // The first sample has no predecessor inside the window, so a window never mixes in the frame
    // before it.
    if (i > from) turn += x[i] * std::conj(x[i - 1]);
  }
  t.amplitude /= static_cast<double>(count);
  t.frequency = std::arg(turn) / (2 * kPi) * 1e6;
  return t;
}

// The 102400 samples over 100 steps are 1024 per step. The whole recording is measured as one
// window, so a break in the tone would also pull the average off.
TEST_F(ExamplesTest, TheFirstExampleRecordsItsTone) {
  Finished f = orvaneSim("run " + example("rx_tone.yaml"));
  ASSERT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("orvane-sim: 100 steps, received 102400 samples per channel, sent 0 samples "
                       "per channel, 0 overruns, 0 underruns"),
            std::string::npos)
      << f.out;
  const auto sink = columns("rx_tone.mat", "Sink", false);
  // The sizes are asserted, not just expected, because the next lines index into the column.
  ASSERT_EQ(sink.size(), 1u);
  ASSERT_EQ(sink[0].size(), 102400u);
  const Tone tone = toneOf(sink[0], 0, sink[0].size());
  EXPECT_NEAR(tone.amplitude, 8000, 50);
  EXPECT_NEAR(tone.frequency, 100e3, 100);
}

// Side A is read as complex samples, side B as a real I, Q column pair, so both storage forms are
// covered.
TEST_F(ExamplesTest, TheTwoChannelExampleRetunesSideBAtStepFifty) {
  Finished f = orvaneSim("run " + example("rx_two_channels.yaml"));
  ASSERT_EQ(f.status, 0) << f.out << f.err;
  const auto a = columns("rx_side_a.mat", "SideA", false);
  const auto b = columns("rx_side_b.mat", "SideB", true);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(b[0].size(), 102400u);
  EXPECT_NEAR(toneOf(a[0], 0, a[0].size()).frequency, 100e3, 100);
  // At 1024 samples per step, frame k starts at sample k * 1024; frames 10 and 60 lie well clear
  // of the retune on either side. The tolerance is wider than for a whole recording because the
  // window is 100 times shorter.
  const Tone before = toneOf(b[0], 10 * 1024, 1024), after = toneOf(b[0], 60 * 1024, 1024);
  EXPECT_NEAR(before.amplitude, 4000, 50);
  EXPECT_NEAR(before.frequency, 200e3, 500);
  EXPECT_NEAR(after.frequency, 50e3, 500);
  // The frame of step 50 was read before that step's retune.
  EXPECT_NEAR(toneOf(b[0], 50 * 1024, 1024).frequency, 200e3, 500);
}

// The four-channel example at the full USB rate, in real time, for a few steps: every channel
// reaches its SigMF file, each with its own tone, and nothing overran.
TEST_F(ExamplesTest, TheFourChannelExampleRecordsEveryChannel) {
  Finished f = orvaneSim("run " + example("rx_four_channels.yaml") + " --steps 20");
  ASSERT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("orvane-sim: 20 steps, received 81920 samples per channel, sent 0 samples "
                       "per channel, 0 overruns, 0 underruns"),
            std::string::npos)
      << f.out;
  for (int c = 1; c <= 4; ++c) {
    const std::string data = slurp(dir_ + "/channel" + std::to_string(c) + ".sigmf-data");
    // Each sample takes four bytes in the data file, so 20 steps of 4096 samples make 327680 bytes
    // per channel.
    ASSERT_EQ(data.size(), 81920u * 4) << c;
    EXPECT_NE(f.out.find("rx_four_channels/Channel" + std::to_string(c) + "': channel" +
                         std::to_string(c) + ".sigmf-data (SigMF) holds 81920 samples per port"),
              std::string::npos)
        << f.out;
  }
}

// The failure has to show in two places: exit status 1, and the block's own text on standard
// error. The newline in the searched text makes sure that the message ends its line.
TEST_F(ExamplesTest, AFailedStartEndsWithTheBlocksMessage) {
  const std::string model = write("bad.yaml", R"(model: bad
steps: 3
blocks:
  - {name: RX, type: orvane_rx, dialog: {vector_length: "1000"}}
)");
  Finished f = orvaneSim("run " + model);
  EXPECT_EQ(f.status, 1) << f.out << f.err;
  EXPECT_NE(f.err.find("Could not allocate memory for the local buffer of the USRP 0.\n"),
            std::string::npos)
      << f.err;
}

// A normal exit is required here along with the external mode line on standard output; the model
// gives the block no dialog values.
TEST_F(ExamplesTest, ExternalModeStartsAndStopsWithoutSteps) {
  const std::string model = write("external.yaml", R"(model: external
mode: external
steps: 3
blocks:
  - {name: RX, type: orvane_rx}
)");
  Finished f = orvaneSim("run " + model);
  ASSERT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("external mode:"), std::string::npos) << f.out;
}

}  // namespace
