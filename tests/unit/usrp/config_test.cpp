// The YAML description of the simulated radios, and $ORVANE_USRP_CONFIG read at first use.
#include <sys/stat.h>
#include <unistd.h>
#include <usrp/usrp_dbid.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "usrp_test_support.h"

namespace {

using UsrpConfig = UsrpTest;

// Follows one description through both steps: parseConfig turns the YAML into a Config that is
// checked field by field, then loadConfig makes it the current one and a receiver is opened on it.
// The description mixes named boards, raw numbers and special names.
TEST_F(UsrpConfig, ModelFileKeys) {
  const YAML::Node node = YAML::Load(R"yaml(
model: ignored by the radio library
radios:
  - {serial: "4f3a0b12", rx: ["Basic Rx", "DBS Rx"], tx: ["Basic Tx", "None"]}
  - serial: "00000000"
    rx: [0x1234, "<invalid EEPROM contents>"]
    tx: ["XCVR2450 Tx", "Unknown (0x00ab)"]
    startup_overrun: true
    unplug_at_step: 12
    revision: 2
air:
  - {frequency: 100.1e6, amplitude: 8000}
  - {frequency: -2e6, amplitude: 3, phase: 1.5}
noise: 2.5
seed: 42
realtime: true
fusb: windows
libusb: "1.0"
)yaml");
  const sim::Config c = sim::parseConfig(node);
  ASSERT_EQ(c.radios.size(), 2u);
  EXPECT_EQ(c.radios[0].serial, "4f3a0b12");
  EXPECT_EQ(c.radios[0].rx, (std::array<int, 2>{USRP_DBID_BASIC_RX, USRP_DBID_DBS_RX}));
  // "None" becomes -1, an empty side, and below the invalid EEPROM text becomes -2, so the two
  // stay apart from real board numbers.
  EXPECT_EQ(c.radios[0].tx, (std::array<int, 2>{USRP_DBID_BASIC_TX, -1}));
  EXPECT_EQ(c.radios[1].rx, (std::array<int, 2>{0x1234, -2}));
  // The printed form of an unknown board is read back to its number: "Unknown (0x00ab)" gives
  // 0xab.
  EXPECT_EQ(c.radios[1].tx, (std::array<int, 2>{USRP_DBID_XCVR2450_TX, 0xab}));
  EXPECT_FALSE(c.radios[0].startupOverrun);
  EXPECT_TRUE(c.radios[1].startupOverrun);
  // Radio 0 leaves the key out and gets -1, which cannot be confused with a step, as steps count
  // from 0.
  EXPECT_EQ(c.radios[0].unplugAtStep, -1);
  EXPECT_EQ(c.radios[1].unplugAtStep, 12);
  EXPECT_EQ(c.radios[0].revision, 4);
  EXPECT_EQ(c.radios[1].revision, 2);
  ASSERT_EQ(c.air.emitters.size(), 2u);
  EXPECT_EQ(c.air.emitters[0].frequency, 100.1e6);
  EXPECT_EQ(c.air.emitters[0].amplitude, 8000);
  EXPECT_EQ(c.air.emitters[1].phase, 1.5);
  EXPECT_EQ(c.air.noise, 2.5);
  EXPECT_EQ(c.air.seed, 42u);
  EXPECT_TRUE(c.realtime);
  EXPECT_EQ(c.fusb, sim::Fusb::windows);
  EXPECT_EQ(c.libusb, sim::Libusb::v1_0);

  sim::loadConfig(node);
  EXPECT_EQ(sim::radioCount(), 2);
  // The description asked for real time; it is switched off before a receiver is made.
  sim::setRealtime(false);
  ::testing::internal::CaptureStderr();
  auto rx = usrp_standard_rx::make(1, 64);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->serial_number(), "00000000");
  // A number without a known name passes through to the board's printed name, in hexadecimal.
  EXPECT_EQ(rx->db(0)[0]->name(), "Unknown (0x1234)");
}

TEST_F(UsrpConfig, DefaultsWhenKeysAreMissing) {
  // A key unknown at the top level is passed over, so this counts as an empty description and
  // gives the default radio. Inside a radio an unknown key is an error, as the next test shows.
  const sim::Config c = sim::parseConfig(YAML::Load("other: 1"));
  ASSERT_EQ(c.radios.size(), 1u);
  EXPECT_EQ(c.radios[0].serial, "4f3a0b12");
  EXPECT_EQ(c.radios[0].rx, (std::array<int, 2>{USRP_DBID_BASIC_RX, USRP_DBID_FLEX_2400_RX}));
  EXPECT_EQ(c.radios[0].tx, (std::array<int, 2>{USRP_DBID_BASIC_TX, USRP_DBID_FLEX_2400_TX}));
  EXPECT_TRUE(c.air.emitters.empty());
  EXPECT_EQ(c.air.noise, 0);
  EXPECT_FALSE(c.realtime);
  EXPECT_FALSE(c.radios[0].startupOverrun);
  EXPECT_EQ(c.radios[0].revision, 4);
  EXPECT_EQ(c.libusb, sim::Libusb::v0_1);
  // An empty list differs from a missing one: it means no radios, not the default one.
  EXPECT_TRUE(sim::parseConfig(YAML::Load("radios: []")).radios.empty());
}

TEST_F(UsrpConfig, ErrorsNameTheKeyAndLine) {
  struct Case {
    const char *yaml;
    const char *message;
  } cases[] = {
      {"radios:\n  - rx: [\"Basic Rx\", \"Flex 9000 Rx\"]\n",
       "usrp configuration: 'radios[0].rx[1]': unknown daughterboard 'Flex 9000 Rx' (line 2, "
       "column 22)"},
      {"radios:\n  - tx: [\"Basic Rx\", \"None\"]\n",
       "usrp configuration: 'radios[0].tx[0]': 'Basic Rx' is a receive daughterboard (line 2, "
       "column 10)"},
      {"radios:\n  - rx: [\"Basic Rx\"]\n",
       "usrp configuration: 'radios[0].rx': expected a list of two daughterboards (side A, side "
       "B) (line 2, column 9)"},
      {"radios:\n  - {serial: \"123456789\"}\n",
       "usrp configuration: 'radios[0].serial': more than 8 characters (line 2, column 14)"},
      {"radios:\n  - {board: 1}\n",
       "usrp configuration: 'radios[0].board': unknown key (line 2, column 6)"},
      {"radios: 3\n", "usrp configuration: 'radios': expected a list of radios (line 1, column 9)"},
      {"radios:\n  - {startup_overrun: often}\n",
       "usrp configuration: 'radios[0].startup_overrun': expected true or false, got 'often' "
       "(line 2, column 23)"},
      {"radios:\n  - {unplug_at_step: -1}\n",
       "usrp configuration: 'radios[0].unplug_at_step': expected a step number (a whole number "
       "from 0), got '-1' (line 2, column 22)"},
      {"radios:\n  - {unplug_at_step: 2.5}\n",
       "usrp configuration: 'radios[0].unplug_at_step': expected a step number (a whole number "
       "from 0), got '2.5' (line 2, column 22)"},
      {"radios:\n  - {unplug_at_step: 9223372036854775807}\n",
       "usrp configuration: 'radios[0].unplug_at_step': expected a step number (a whole number "
       "from 0), got '9223372036854775807' (line 2, column 22)"},
      {"radios:\n  - {unplug_at_step: [1]}\n",
       "usrp configuration: 'radios[0].unplug_at_step': expected a single value (line 2, column "
       "22)"},
      {"radios:\n  - {revision: 256}\n",
       "usrp configuration: 'radios[0].revision': expected a hardware revision from 0 to 255, "
       "got '256' (line 2, column 16)"},
      {"radios:\n  - {revision: -4}\n",
       "usrp configuration: 'radios[0].revision': expected a hardware revision from 0 to 255, "
       "got '-4' (line 2, column 16)"},
      {"libusb: 2.0\n",
       "usrp configuration: 'libusb': expected 0.1 or 1.0, got '2.0' (line 1, "
       "column 9)"},
      {"air:\n  - {frequency: 1e6}\n",
       "usrp configuration: 'air[0].amplitude': missing (line 2, column 5)"},
      {"air:\n  - {frequency: high, amplitude: 1}\n",
       "usrp configuration: 'air[0].frequency': expected a number, got 'high' (line 2, column 17)"},
      {"noise: -1\n", "usrp configuration: 'noise': must not be negative (line 1, column 8)"},
      {"seed: -3\n",
       "usrp configuration: 'seed': expected a non-negative integer, got '-3' (line 1, column 7)"},
      {"realtime: maybe\n",
       "usrp configuration: 'realtime': expected true or false, got 'maybe' (line 1, column 11)"},
      {"fusb: amiga\n",
       "usrp configuration: 'fusb': expected linux, windows, darwin or generic, got 'amiga' (line "
       "1, column 7)"},
  };
  for (const Case &c : cases) {
    try {
      sim::parseConfig(YAML::Load(c.yaml));
      // Reached only if nothing was thrown, so a description that is wrongly accepted fails and is
      // printed.
      ADD_FAILURE() << "accepted: " << c.yaml;
    } catch (const std::invalid_argument &e) {
      // Compared whole, so a change to any wording or position in the parser must be made in the
      // table too.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(UsrpConfig, Files) {
  char path[] = "/tmp/usrp_config_XXXXXX";
  // mkstemp replaces the X characters in path itself, which is why path is an array and not a
  // pointer to a literal.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before it is loaded.
  std::ofstream(path) << "radios:\n  - {serial: abc}\n  - {serial: def}\n";
  sim::loadConfigFile(path);
  EXPECT_EQ(sim::radioCount(), 2);
  EXPECT_EQ(sim::currentConfig().radios[1].serial, "def");
  // Opening it again empties the file first. The list is left unclosed, so this is a YAML syntax
  // error, which must come out as the same exception type as a wrong value.
  std::ofstream(path) << "radios: [\n";
  EXPECT_THROW(sim::parseConfigFile(path), std::invalid_argument);
  // With the file gone, the same path now tests a file that cannot be read.
  std::remove(path);
  try {
    sim::parseConfigFile(path);
    ADD_FAILURE();
  } catch (const std::invalid_argument &e) {
    EXPECT_EQ(std::string(e.what()), std::string("usrp configuration: cannot read '") + path + "'");
  }
}

// The environment variable is read when the library is first used, so this runs in a fresh
// process (the death-test child re-executes the test binary).
TEST(UsrpConfigEnvironment, ReadAtFirstUse) {
  // This style starts the child as a new process that runs the test from its beginning, so the
  // library there has not read the variable yet. A plain fork would copy whatever an earlier test
  // had loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result travels through the exit code: 0 for the three radios, 1 for another count, 2 if
  // the file could not be made. The bare {} counts as a radio with default values.
  EXPECT_EXIT(
      {
        char path[] = "/tmp/usrp_env_XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) std::exit(2);
        ::close(fd);
        std::ofstream(path) << "radios:\n  - {serial: one}\n  - {serial: two}\n  - {}\n";
        ::setenv(sim::kConfigEnvironmentVariable, path, 1);
        const int count = sim::radioCount();
        std::remove(path);
        std::exit(count == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A file that cannot be read must not fall back to the default radio: the count is 0 and the
  // reason goes to stderr.
  EXPECT_EXIT(
      {
        ::setenv(sim::kConfigEnvironmentVariable, "/nonexistent/radios.yaml", 1);
        std::exit(sim::radioCount() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "orvane usrp: ORVANE_USRP_CONFIG=/nonexistent/radios.yaml: usrp configuration: cannot "
      "read '/nonexistent/radios.yaml'");
}

// What $ORVANE_USRP_CONFIG may name: a regular file, read without waiting, within the limits of
// size, nesting and radios, with each key once. Anything else leaves no radio attached and says
// why, naming the file. Each case runs in a fresh process (the file is read at first use); a
// reader that waits is ended by the alarm.
TEST(UsrpConfigEnvironment, RefusesWhatIsNotARadioConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each child runs this test again from the start: it takes the parent's folder (named in the
  // environment it inherits) and its files as they are.
  constexpr const char *kFolderVariable = "ORVANE_TEST_CONFIG_FOLDER";
  // Parent and child both run the setup below, and this tells them apart: the parent creates the
  // files, the child only works out the same paths.
  const bool child = ::testing::internal::InDeathTestChild();
  std::string dir;
  if (child) {
    const char *inherited = std::getenv(kFolderVariable);
    // Without the folder's name the child would look in a different place from its parent, so it
    // stops here.
    ASSERT_NE(inherited, nullptr);
    dir = inherited;
  } else {
    char folder[] = "/tmp/usrp_config_files_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir = folder;
    ::setenv(kFolderVariable, folder, 1);
  }
  // Returns the path in both processes but writes in the parent alone, so a child does not rewrite
  // files that the parent has prepared.
  auto file = [&](const std::string &name, const std::string &text) {
    if (!child) std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return dir + "/" + name;
  };
  std::string manyRadios = "radios:\n", mostRadios = "radios:\n";
  // One file sits exactly at the limit and the other one radio above it: 1024 are accepted and
  // 1025 refused.
  for (std::size_t i = 0; i < sim::kMaxRadios; ++i) mostRadios += "  - {}\n";
  manyRadios = mostRadios + "  - {}\n";
  // The brackets are balanced, so the text is valid YAML and only its depth of 150 can be the
  // reason to refuse it.
  const std::string deep = "radios: " + std::string(150, '[') + std::string(150, ']') + "\n";
  // Paths that need their own removal at the end, besides those in the table of cases.
  std::vector<std::string> made = {dir + "/radios.d"};
  if (!child) {
    ASSERT_EQ(::mkdir((dir + "/radios.d").c_str(), 0700), 0);
  }
#if !defined(_WIN32)
  // Opening a FIFO for reading normally waits for a writer, and none comes here. The file's kind
  // must therefore be found out without waiting.
  made.push_back(dir + "/fifo.yaml");
  if (!child) {
    ASSERT_EQ(::mkfifo((dir + "/fifo.yaml").c_str(), 0600), 0);
  }
#endif
  // An empty message means that the file is accepted and that nothing at all may appear on stderr.
  struct Case {
    std::string path;
    std::string message;  // on stderr after "orvane usrp: ORVANE_USRP_CONFIG=PATH: "
    int radios;
  };
  // The content of large.yaml is valid apart from its size: a comment of 1048576 characters, plus
  // 13 bytes around it, puts it over the limit. Both files with a repeated key expect the position
  // of the second one.
  std::vector<Case> cases = {
      {dir + "/radios.d",
       "usrp configuration: cannot read '" + dir +
           "/radios.d': it is a directory, not a regular "
           "file\n",
       0},
      {file("large.yaml", "radios: []\n#" + std::string(sim::kMaxConfigBytes, 'x') + "\n"),
       "usrp configuration: cannot read '" + dir +
           "/large.yaml': it is larger than 1048576 bytes, the most a radio configuration may "
           "be\n",
       0},
      {file("deep.yaml", deep),
       "levels deep, the most a radio configuration may nest (line 1, column ", 0},
      {file("twice.yaml", "radios: []\nseed: 1\nradios:\n  - {}\n"),
       "usrp configuration: " + dir + "/twice.yaml: 'radios': key given twice (line 3, column 1)\n",
       0},
      {file("serial.yaml", "radios:\n  - {serial: a, serial: b}\n"),
       "usrp configuration: " + dir +
           "/serial.yaml: 'radios[0].serial': key given twice (line 2, column 17)\n",
       0},
      {file("many.yaml", manyRadios),
       "usrp configuration: " + dir +
           "/many.yaml: 'radios': 1025 radios, more than the 1024 that libusrp numbers (0 to "
           "1023) (line 2, column 3)\n",
       0},
      {file("most.yaml", mostRadios), "", 1024},
      {file("good.yaml", "radios:\n  - {serial: one}\n  - {serial: two}\nseed: 3\n"), "", 2},
  };
#if !defined(_WIN32)
  cases.push_back({dir + "/fifo.yaml",
                   "usrp configuration: cannot read '" + dir +
                       "/fifo.yaml': it is a FIFO (named pipe), not a regular file\n",
                   0});
#endif
  for (const Case &c : cases) {
    // Names the file in any failure below, since the cases share one assertion.
    SCOPED_TRACE(c.path);
    // The whole line for most cases; only its end for the nesting, whose key is a long path.
    const std::string expected = c.message.compare(0, 5, "usrp ") == 0
                                     ? std::string("orvane usrp: ") +
                                           sim::kConfigEnvironmentVariable + "=" + c.path + ": " +
                                           c.message
                                     : c.message;
    // The child sets the variable before its first call to the library and compares count and
    // stderr itself. On a mismatch it prints both and exits with 1, so the parent's report shows
    // what was said.
    EXPECT_EXIT(
        {
#if !defined(_WIN32)
          ::alarm(30);
#endif
          ::setenv(sim::kConfigEnvironmentVariable, c.path.c_str(), 1);
          ::testing::internal::CaptureStderr();
          const int count = sim::radioCount();
          const std::string said = ::testing::internal::GetCapturedStderr();
          const bool ok =
              count == c.radios &&
              (expected.empty() ? said.empty() : said.find(expected) != std::string::npos);
          if (!ok) std::fprintf(stderr, "%d radios, stderr: %s", count, said.c_str());
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Only the parent gets here, as each child exits inside its own case. The files have to outlast
  // the whole loop, because every child reads them from the shared folder.
  for (const Case &c : cases) std::remove(c.path.c_str());
  // The folder must be empty before it can be removed itself. Removing a path twice does no harm,
  // since the results are not looked at.
  for (const std::string &path : made) {
    std::remove(path.c_str());
    ::rmdir(path.c_str());
  }
  ::rmdir(dir.c_str());
  ::unsetenv(kFolderVariable);
}

}  // namespace
