// The helper blocks: constant, step, source (tone, ramp; complex or I/Q pair; five types) and sink
// (recording, .mat through matio, .cfile).
#ifndef ORVANE_NO_MATIO
#include <matio.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support.h"

namespace sltest {
namespace {

// A file type every build's sinks write (.mat needs libmatio).
#ifdef ORVANE_NO_MATIO
const char kRecordExtension[] = ".cfile";
#else
const char kRecordExtension[] = ".mat";
#endif

namespace fs = std::filesystem;

// Tests here build a small model block by block, with dialog values given as text, then run or
// update it through an Engine. Ports in addLine count from 1, while the recordings of a sink are
// indexed from 0: port 2 of Out is recording("Out")[1].
class HelperBlocksTest : public SimulinkFolderTest {
 protected:
  HelperBlocksTest() : SimulinkFolderTest("simulink_test_") {}
  // Joins the name to the folder of the test and returns the path. Nothing is created, so a test
  // may also name a file in a folder that does not exist.
  std::string file(const std::string &name) const { return (dir_ / name).string(); }
};

TEST_F(HelperBlocksTest, ConstantDrivesItsValueEveryStep) {
  auto m = model();
  m->addBlock("C", "constant");
  m->setDialog("C", "value", "[1 2]");
  m->addBlock("Z", "constant");
  m->setDialog("Z", "value", "1+2i");
  m->addBlock("Out", "sink");
  m->setDialog("Out", "inputs", "2");
  m->addLine({"C", 1, "Out", 1});
  m->addLine({"Z", 1, "Out", 2});
  Engine e(m);
  ASSERT_TRUE(e.run(2).ok);
  // A recording holds one entry per sink port, with the steps laid end to end. The vector [1 2]
  // over two steps gives 1, 2, 1, 2, and the scalar 1+2i gives the same four numbers as real and
  // imaginary pairs, so only the complex flag tells the two apart.
  const auto &r = e.recording("Out");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].values, (std::vector<double>{1, 2, 1, 2}));
  EXPECT_FALSE(r[0].complex);
  EXPECT_EQ(r[1].values, (std::vector<double>{1, 2, 1, 2}));
  EXPECT_TRUE(r[1].complex);
  EXPECT_EQ(e.blockInfo("C").outputs[0].width, 2);
}

TEST_F(HelperBlocksTest, StepChangesItsValueAtTheGivenSteps) {
  struct Case {
    const char *steps;
    std::vector<double> values;
  };
  // Both ways of writing the pairs are covered: nested brackets and rows split by semicolons. With
  // "[0 5; 3 7]" steps 0 to 2 give 5 and step 3, the last of the four run, gives 7.
  const Case cases[] = {
      {"[[0, 100e6], [2, 100.001e6]]", {100e6, 100e6, 100.001e6, 100.001e6}},
      {"[0 5; 3 7]", {5, 5, 5, 7}},
      {"[1, 9]", {0, 9, 9, 9}},  // before the first change the output is 0
  };
  for (const Case &c : cases) {
    auto m = model();
    m->addBlock("S", "step");
    m->setDialog("S", "steps", c.steps);
    m->addBlock("Out", "sink");
    m->addLine({"S", 1, "Out", 1});
    Engine e(m);
    Outcome o = e.run(4);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(e.recording("Out")[0].values, c.values) << c.steps;
    // The next case builds a model under the same name, so this one is closed first.
    orvane::simulink::closeModel("sl");
  }
}

TEST_F(HelperBlocksTest, BadHelperSettingsFailTheUpdate) {
  struct Case {
    const char *type, *field, *value, *error;
  };
  // Each case changes one field of a block whose other settings keep their defaults, so the
  // message can only concern that field. Messages are compared whole, which makes any change of
  // wording show up here.
  const Case cases[] = {
      {"step", "steps", "[1 2 3]",
       "Invalid setting in 'sl/B' for parameter 'steps': '[1 2 3]' must list pairs [step, value]"},
      {"step", "steps", "[[3, 1], [1, 2]]",
       "Invalid setting in 'sl/B' for parameter 'steps': '[[3, 1], [1, 2]]' must list increasing "
       "step numbers from 0"},
      {"constant", "value", "abc",
       "Invalid setting in 'sl/B' for parameter 'value': 'abc' is not a number"},
      {"source", "signal", "noise",
       "Invalid setting in 'sl/B' for parameter 'signal': 'noise' must be 'tone' or 'ramp'"},
      {"source", "datatype", "UINT8",
       "Invalid setting in 'sl/B' for parameter 'datatype': 'UINT8' is not DOUBLE, SINGLE, INT8, "
       "INT16 or INT32, optionally followed by ' Complex'"},
      {"source", "sample_rate", "0",
       "Invalid setting in 'sl/B' for parameter 'sample_rate': '0' must be a positive number"},
      {"source", "vector_length", "0",
       "Invalid setting in 'sl/B' for parameter 'vector_length': '0' must be an integer from 1 to "
       "16777216"},
      {"source", "vector_length", "64.9",
       "Invalid setting in 'sl/B' for parameter 'vector_length': '64.9' must be an integer from 1 "
       "to 16777216"},
      {"source", "datatype", "DOUBLE Complex Complex",
       "Invalid setting in 'sl/B' for parameter 'datatype': 'DOUBLE Complex Complex' is not "
       "DOUBLE, SINGLE, INT8, INT16 or INT32, optionally followed by ' Complex'"},
      {"sink", "file", "x.txt",
       "Invalid setting in 'sl/B' for parameter 'file': 'x.txt' must name a .mat, .cfile or "
       ".sigmf-data file (or be empty)"},
      {"sink", "inputs", "0",
       "Invalid setting in 'sl/B' for parameter 'inputs': '0' must be an integer from 1 to 64"},
  };
  for (const Case &c : cases) {
    auto m = model();
    m->addBlock("B", c.type);
    m->setDialog("B", c.field, c.value);
    Engine e(m);
    // An update is enough to raise these errors; no step is run and the block needs no lines. The
    // outcome also carries the path of the block at fault, apart from the text.
    Outcome o = e.update();
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.block, "sl/B");
    orvane::simulink::closeModel("sl");
  }
}

// At 1000 Hz and 8000 samples per second the tone turns 1/8 of a cycle per sample, so two frames
// of 4 make exactly one cycle. A phase that began again with the second frame would give 2 at
// sample 4, where the cosine expects -2.
TEST_F(HelperBlocksTest, SourceToneIsContinuousAcrossFrames) {
  auto m = model();
  m->addBlock("S", "source");
  m->setDialog("S", "frequency", "1000");
  m->setDialog("S", "sample_rate", "8000");
  m->setDialog("S", "amplitude", "2");
  m->setDialog("S", "vector_length", "4");
  m->addBlock("Out", "sink");
  m->addLine({"S", 1, "Out", 1});
  Engine e(m);
  ASSERT_TRUE(e.run(2).ok);
  const auto &r = e.recording("Out")[0];
  ASSERT_TRUE(r.complex);
  // Two steps of 4 complex samples, each held as two doubles, make 16 values.
  ASSERT_EQ(r.values.size(), 16u);
  for (int n = 0; n < 8; ++n) {
    EXPECT_NEAR(r.values[2 * n], 2 * std::cos(2 * M_PI * n / 8), 1e-12) << n;
    EXPECT_NEAR(r.values[2 * n + 1], 2 * std::sin(2 * M_PI * n / 8), 1e-12) << n;
  }
  const auto &out = e.blockInfo("S").outputs;
  ASSERT_EQ(out.size(), 1u);
  // The port is a frame of 4 rows, the vector length, and not a plain vector.
  EXPECT_EQ(out[0].frameData, FRAME_YES);
  EXPECT_EQ(out[0].rows, 4);
}

TEST_F(HelperBlocksTest, SourceRampAsIQPairInEveryType) {
  struct Case {
    const char *type;
    DTypeId id;
    double amplitude;
    std::vector<double> i, q;
  };
  // The integer types saturate at their limits and do not wrap. For INT8 with amplitude 50, sample
  // 3 would be 150 and -150 and is held at 127 and -128; for INT32 with 1e9, sample 3 would be 3e9
  // and stops at 2147483647.
  const Case cases[] = {
      {"DOUBLE", SS_DOUBLE, 0.5, {0, 0.5, 1, 1.5, 2, 2.5}, {0, -0.5, -1, -1.5, -2, -2.5}},
      {"SINGLE", SS_SINGLE, 0.5, {0, 0.5, 1, 1.5, 2, 2.5}, {0, -0.5, -1, -1.5, -2, -2.5}},
      {"INT8", SS_INT8, 50, {0, 50, 100, 127, 127, 127}, {0, -50, -100, -128, -128, -128}},
      {"INT16", SS_INT16, 2, {0, 2, 4, 6, 8, 10}, {0, -2, -4, -6, -8, -10}},
      {"INT32",
       SS_INT32,
       1e9,
       {0, 1e9, 2e9, 2147483647, 2147483647, 2147483647},
       {0, -1e9, -2e9, -2147483648.0, -2147483648.0, -2147483648.0}},
  };
  for (const Case &c : cases) {
    auto m = model();
    m->addBlock("S", "source");
    m->setDialog("S", "signal", "ramp");
    m->setDialog("S", "datatype", c.type);
    // std::to_string writes six decimals, so 0.5 becomes "0.500000". An amplitude that needs more
    // digits would be rounded here and the expected values would no longer match.
    m->setDialog("S", "amplitude", std::to_string(c.amplitude));
    m->setDialog("S", "vector_length", "3");
    m->addBlock("Out", "sink");
    m->setDialog("Out", "inputs", "2");
    m->addLine({"S", 1, "Out", 1});
    m->addLine({"S", 2, "Out", 2});
    Engine e(m);
    Outcome o = e.run(2);
    ASSERT_TRUE(o.ok) << o.error;
    const auto &r = e.recording("Out");
    // The type of the port is kept beside the values, which are doubles for each type and can hold
    // even the INT32 limits exactly.
    EXPECT_EQ(r[0].dataType, c.id);
    EXPECT_FALSE(r[0].complex);
    EXPECT_EQ(r[0].values, c.i) << c.type;
    EXPECT_EQ(r[1].values, c.q) << c.type;
    orvane::simulink::closeModel("sl");
  }
}

#ifndef ORVANE_NO_MATIO
// Reads a variable back with matio.
struct MatVar {
  // When the file cannot be opened or holds no such variable, var stays null and nothing is
  // thrown, so a test checks var before it reads through it.
  explicit MatVar(const std::string &file, const std::string &name) {
    mat = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
    if (mat != nullptr) var = Mat_VarRead(mat, name.c_str());
  }
  // The object owns both pointers and is used as a local that is not copied. The variable is freed
  // before its file is closed, and either may be null after a failed read.
  ~MatVar() {
    if (var != nullptr) Mat_VarFree(var);
    if (mat != nullptr) Mat_Close(mat);
  }
  // The null defaults are set before the constructor body runs; without them the destructor would
  // test an unset var after a failed open.
  mat_t *mat = nullptr;
  matvar_t *var = nullptr;
};

// The values of a real double variable (a MAT 5 file's NAME_written), or none.
std::vector<double> doublesOf(const std::string &file, const std::string &name) {
  MatVar v(file, name);
  // A missing variable, another class and a complex one all give an empty vector, so comparing
  // with a non-empty list also checks that the variable is there and is real double.
  if (v.var == nullptr || v.var->class_type != MAT_C_DOUBLE || v.var->isComplex) return {};
  const auto *d = static_cast<const double *>(v.var->data);
  // Rows times columns covers both shapes read here: a 1 by 1 count for a matrix and a 1 by 2 row
  // for a cell array.
  return std::vector<double>(d, d + v.var->dims[0] * v.var->dims[1]);
}

TEST_F(HelperBlocksTest, SinkWritesAMatFileReadableBack) {
  auto m = model();
  m->addBlock("S", "source");
  m->setDialog("S", "signal", "ramp");
  m->setDialog("S", "datatype", "INT16 Complex");
  m->setDialog("S", "vector_length", "2");
  m->addBlock("rx out", "sink");
  m->setDialog("rx out", "file", file("rx.mat"));
  m->addLine({"S", 1, "rx out", 1});
  Engine e(m);
  ASSERT_TRUE(e.run(2).ok);
  // The file is read while the Engine still exists, so the sink must have finished and closed its
  // data by the time run() returns.
  MatVar v(file("rx.mat"), "rx_out");  // named after the block, made a valid name
  ASSERT_NE(v.var, nullptr);
  EXPECT_EQ(v.var->class_type, MAT_C_INT16);
  EXPECT_TRUE(v.var->isComplex);
  ASSERT_EQ(v.var->rank, 2);
  // Two steps of 2 samples give 4 rows in a single column; the frames are joined along the rows.
  EXPECT_EQ(v.var->dims[0], 4u);
  EXPECT_EQ(v.var->dims[1], 1u);
  // For complex data matio points to a pair of separate arrays, Re and Im, and not to interleaved
  // samples.
  auto *split = static_cast<mat_complex_split_t *>(v.var->data);
  const auto *re = static_cast<const int16_t *>(split->Re);
  const auto *im = static_cast<const int16_t *>(split->Im);
  EXPECT_EQ(std::vector<int16_t>(re, re + 4), (std::vector<int16_t>{0, 1, 2, 3}));
  EXPECT_EQ(std::vector<int16_t>(im, im + 4), (std::vector<int16_t>{0, -1, -2, -3}));
}

TEST_F(HelperBlocksTest, SinkOfARunWithoutStepsWritesEmptyColumns) {
  // One complex and one real type, since a complex variable has a second part that must be empty
  // too. Both passes write the same path, so the second also replaces the file of the first.
  for (const char *type : {"INT16 Complex", "DOUBLE"}) {
    SCOPED_TRACE(type);
    auto m = model();
    m->addBlock("S", "source");
    m->setDialog("S", "datatype", type);
    m->addBlock("Out", "sink");
    m->setDialog("Out", "file", file("empty.mat"));
    m->addLine({"S", 1, "Out", 1});
    Engine e(m);
    // Zero steps still count as a successful run, and the variable is present with no rows rather
    // than left out.
    ASSERT_TRUE(e.run(0).ok);
    MatVar v(file("empty.mat"), "Out");
    ASSERT_NE(v.var, nullptr);
    EXPECT_EQ(v.var->dims[0], 0u);
  }
}

TEST_F(HelperBlocksTest, SinkMatFileHasOneColumnPerPortOrACellWhenPortsDiffer) {
  {
    auto m = model();
    m->addBlock("S", "source");
    m->setDialog("S", "signal", "ramp");
    m->setDialog("S", "datatype", "DOUBLE");
    m->setDialog("S", "vector_length", "3");
    m->addBlock("Out", "sink");
    m->setDialog("Out", "inputs", "2");
    m->setDialog("Out", "file", file("pair.mat"));
    m->addLine({"S", 1, "Out", 1});
    m->addLine({"S", 2, "Out", 2});
    Engine e(m);
    ASSERT_TRUE(e.run(1).ok);
    MatVar v(file("pair.mat"), "Out");
    ASSERT_NE(v.var, nullptr);
    EXPECT_EQ(v.var->class_type, MAT_C_DOUBLE);
    EXPECT_FALSE(v.var->isComplex);
    EXPECT_EQ(v.var->dims[0], 3u);
    EXPECT_EQ(v.var->dims[1], 2u);
    const auto *d = static_cast<const double *>(v.var->data);
    // MAT arrays lie column by column: the three samples of port 1 come first, then the three of
    // port 2.
    EXPECT_EQ(std::vector<double>(d, d + 6), (std::vector<double>{0, 1, 2, 0, -1, -2}));
    // Before the matrix, the rows that hold samples: one count for every column.
    EXPECT_EQ(doublesOf(file("pair.mat"), "Out_written"), (std::vector<double>{3}));
    orvane::simulink::closeModel("sl");
  }
  // The two ports now differ in class, complexity and width, so they cannot share one matrix and
  // each gets its own cell.
  auto m = model();
  m->addBlock("C", "constant");
  m->setDialog("C", "value", "7");
  m->addBlock("S", "source");
  m->setDialog("S", "datatype", "SINGLE Complex");
  m->setDialog("S", "signal", "ramp");
  m->setDialog("S", "vector_length", "2");
  m->addBlock("Out", "sink");
  m->setDialog("Out", "inputs", "2");
  m->setDialog("Out", "file", file("mixed.mat"));
  m->addLine({"C", 1, "Out", 1});
  m->addLine({"S", 1, "Out", 2});
  Engine e(m);
  ASSERT_TRUE(e.run(1).ok);
  MatVar v(file("mixed.mat"), "Out");
  ASSERT_NE(v.var, nullptr);
  EXPECT_EQ(v.var->class_type, MAT_C_CELL);
  EXPECT_EQ(v.var->dims[0], 1u);
  EXPECT_EQ(v.var->dims[1], 2u);
  // These point into the cell array and are freed with it by the destructor of v, so they must not
  // be freed here or used after v is gone.
  matvar_t *first = Mat_VarGetCell(v.var, 0), *second = Mat_VarGetCell(v.var, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->class_type, MAT_C_DOUBLE);
  EXPECT_EQ(*static_cast<const double *>(first->data), 7.0);
  EXPECT_EQ(second->class_type, MAT_C_SINGLE);
  EXPECT_TRUE(second->isComplex);
  EXPECT_EQ(second->dims[0], 2u);
  // Cells of different lengths: a count per cell, 1 by 2.
  MatVar count(file("mixed.mat"), "Out_written");
  ASSERT_NE(count.var, nullptr);
  EXPECT_EQ(count.var->dims[0], 1u);
  EXPECT_EQ(count.var->dims[1], 2u);
  // After one step the constant has filled 1 row and the source, with frames of 2, has filled 2.
  EXPECT_EQ(doublesOf(file("mixed.mat"), "Out_written"), (std::vector<double>{1, 2}));
}
#else
// Without libmatio (Windows builds) a .mat sink fails the run with a message that says why.
TEST_F(HelperBlocksTest, SinkWithoutLibmatioRefusesMatFiles) {
  auto m = model();
  m->addBlock("C", "constant");
  m->addBlock("Out", "sink");
  m->setDialog("Out", "file", file("out.mat"));
  m->addLine({"C", 1, "Out", 1});
  Engine e(m);
  Outcome o = e.run(1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Sink 'sl/Out': cannot write '" + file("out.mat") +
                         "': this build has no libmatio, so it writes no .mat files (a .cfile "
                         "sink works).");
  // The refusal must not leave an empty file behind that could pass for a result.
  EXPECT_FALSE(fs::exists(file("out.mat")));
}
#endif

std::vector<float> readFloats(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function. A file
  // that cannot be opened gives no bytes, and so an empty result.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Bytes left over after the last whole float are dropped by the division, so a comparison of
  // floats alone would not notice up to 3 stray bytes at the end.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

TEST_F(HelperBlocksTest, SinkWritesACfileOfInterleavedFloatPairs) {
  struct Case {
    const char *datatype;
    int inputs;
    std::vector<float> expected;
  };
  // Integer samples go into the file with their own values, not scaled to full scale: the INT16
  // sample 1 - 1i is written as the floats 1 and -1.
  const Case cases[] = {
      {"INT16 Complex", 1, {0, 0, 1, -1, 2, -2}},
      {"INT8", 2, {0, 0, 1, -1, 2, -2}},  // the pair's ports are I and Q
      {"DOUBLE", 1, {0, 0, 1, 0, 2, 0}},  // one real port: Q = 0
  };
  for (const Case &c : cases) {
    auto m = model();
    m->addBlock("S", "source");
    m->setDialog("S", "signal", "ramp");
    m->setDialog("S", "datatype", c.datatype);
    m->setDialog("S", "vector_length", "3");
    m->addBlock("Out", "sink");
    m->setDialog("Out", "inputs", std::to_string(c.inputs));
    m->setDialog("Out", "file", file("out.cfile"));
    m->addLine({"S", 1, "Out", 1});
    // In the DOUBLE case the source has a Q port as well, but it stays unconnected, so the zeros
    // expected for Q come from the sink.
    if (c.inputs == 2) m->addLine({"S", 2, "Out", 2});
    Engine e(m);
    Outcome o = e.run(1);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(readFloats(file("out.cfile")), c.expected) << c.datatype;
    orvane::simulink::closeModel("sl");
  }
}

TEST_F(HelperBlocksTest, CfileNeedsOnePortOrARealPair) {
  auto m = model();
  m->addBlock("S", "source");
  m->setDialog("S", "datatype", "DOUBLE Complex");
  m->addBlock("Out", "sink");
  m->setDialog("Out", "inputs", "2");
  m->setDialog("Out", "file", file("x.cfile"));
  // Two ports of which the first is complex fit neither allowed form, and an update alone reports
  // it.
  m->addLine({"S", 1, "Out", 1});
  Engine e(m);
  Outcome o = e.update();
  EXPECT_EQ(o.error,
            "Sink 'sl/Out' writes a .cfile from one port (real or complex) or from two real "
            "ports of equal width (I and Q).");
}

TEST_F(HelperBlocksTest, SinkFilesAreRelativeToTheCurrentDirectoryAndFailuresAreReported) {
  // The current directory belongs to the whole process, so it is saved here and must be put back
  // for the tests that follow.
  fs::path before = fs::current_path();
  fs::current_path(dir_);
  auto m = model();
  m->addBlock("C", "constant");
  m->addBlock("Out", "sink");
  m->setDialog("Out", "file", std::string("here") + kRecordExtension);
  m->addLine({"C", 1, "Out", 1});
  {
    Engine e(m);
    Outcome o = e.run(1);
    // Restored before the assertion, because a failed ASSERT leaves the function at once and would
    // skip it. It also has to come after the run, which is what writes the relative name.
    fs::current_path(before);
    ASSERT_TRUE(o.ok) << o.error;
  }
  EXPECT_TRUE(fs::exists(dir_ / (std::string("here") + kRecordExtension)));

  // The parent folders do not exist and the sink does not create them, so the run fails.
  m->setDialog("Out", "file", file(std::string("missing/dir/x") + kRecordExtension));
  Engine e(m);
  Outcome o = e.run(1);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.callback, "sink");
  // rfind with position 0 can match only at the start, so this checks a prefix. The reason after
  // the colon is left open, as it may differ between the two file types and between systems.
  EXPECT_EQ(o.error.rfind("Sink 'sl/Out': cannot write '" +
                              file(std::string("missing/dir/x") + kRecordExtension) + "': ",
                          0),
            0u)
      << o.error;
}

// A ramp source of `width` INT16 Complex samples per step into a sink writing `name`.
std::shared_ptr<Model> rampIntoSink(const std::shared_ptr<Model> &m, const std::string &file,
                                    int width, const char *datatype = "INT16 Complex") {
  m->addBlock("S", "source");
  m->setDialog("S", "signal", "ramp");
  m->setDialog("S", "datatype", datatype);
  m->setDialog("S", "vector_length", std::to_string(width));
  // Given a value of its own so that a test can tell that the rate in a sink's report came from
  // the source.
  m->setDialog("S", "sample_rate", "250e3");
  m->addBlock("Out", "sink");
  m->setDialog("Out", "file", file);
  m->addLine({"S", 1, "Out", 1});
  // Hands back the model it was given, so a caller can wrap model() and build everything in one
  // expression.
  return m;
}

std::vector<char> bytesOf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A run stopped part way (here by its step callback, as orvane-sim stops on Ctrl-C) leaves each
// file holding exactly the frames that arrived, and the report says so.
TEST_F(HelperBlocksTest, AStoppedRunLeavesEveryFileWithTheFramesSoFar) {
  struct Case {
    std::string file;
    std::string format;
  };
  std::vector<Case> cases = {{"a.cfile", ".cfile"}, {"a.sigmf-data", "SigMF"}};
#ifndef ORVANE_NO_MATIO
  cases.push_back({"a.mat", "MAT 5"});
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    auto m = rampIntoSink(model(), file(c.file), 100);
    Engine e(m);
    struct Stop {};
    // The callback runs once the frame of its step has reached the sink: a stop at step 2 leaves
    // steps 0, 1 and 2, which is 300 samples of the 100000 planned. Stop is a local type, so the
    // exception must pass through run() unchanged.
    EXPECT_THROW(e.run(1000,
                       [](int64_t step) {
                         if (step == 2) throw Stop{};
                       }),
                 Stop);
    EXPECT_EQ(e.stepsRun(), 3);
    ASSERT_EQ(e.sinkReports().size(), 1u);
    const auto &r = e.sinkReports()[0];
    EXPECT_EQ(r.path, "sl/Out");
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.samples, 300u);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.sampleRate, 250e3);  // the source's
    // The largest INT16 value, the type of the samples that reached the sink.
    EXPECT_EQ(r.fullScale, 32767);
    if (c.format == ".cfile") {
      std::vector<float> f = readFloats(file(c.file));
      ASSERT_EQ(f.size(), 600u);
      EXPECT_EQ(f[2 * 299], 299.0f);
      EXPECT_EQ(f[2 * 299 + 1], -299.0f);
    } else if (c.format == "SigMF") {
      std::vector<char> b = bytesOf(file(c.file));
      ASSERT_EQ(b.size(), 1200u);
      int16_t last[2];
      // Each sample is two 16-bit integers, 4 bytes, so 300 samples take 1200 bytes and the last
      // one starts at byte 1196.
      std::memcpy(last, b.data() + 1196, 4);
      EXPECT_EQ(last[0], 299);
      EXPECT_EQ(last[1], -299);
      EXPECT_TRUE(fs::exists(dir_ / "a.sigmf-meta"));
    }
#ifndef ORVANE_NO_MATIO
    if (c.format == "MAT 5") {
      MatVar v(file(c.file), "Out");
      ASSERT_NE(v.var, nullptr);
      // The rows are cut down to the 300 that arrived; the planned 100000 do not show in the
      // variable.
      EXPECT_EQ(v.var->dims[0], 300u);
      auto *split = static_cast<mat_complex_split_t *>(v.var->data);
      EXPECT_EQ(static_cast<const int16_t *>(split->Re)[299], 299);
      EXPECT_EQ(static_cast<const int16_t *>(split->Im)[299], -299);
      EXPECT_EQ(doublesOf(file(c.file), "Out_written"), (std::vector<double>{300}));
    }
#endif
    orvane::simulink::closeModel("sl");
  }
}

#ifndef ORVANE_NO_MATIO
// A MAT 5 run stopped past half its plan: the imaginary part moves over where it lay, and the
// file still holds every sample that arrived, with its count of rows.
TEST_F(HelperBlocksTest, AMat5FileStoppedPastHalfItsPlanKeepsItsSamplesAndCount) {
  // Stopping after step 699 leaves 70000 of 100000 planned rows. The imaginary part then starts
  // 560000 bytes after the real part instead of 800000. It is 560000 bytes long itself, so its old
  // and new places overlap, and a move that copied in the wrong order would overwrite samples not
  // yet moved.
  auto m = rampIntoSink(model(), file("late.mat"), 100, "DOUBLE Complex");
  Engine e(m);
  struct Stop {};
  EXPECT_THROW(e.run(1000,
                     [](int64_t step) {
                       if (step == 699) throw Stop{};
                     }),
               Stop);
  MatVar v(file("late.mat"), "Out");
  ASSERT_NE(v.var, nullptr);
  ASSERT_EQ(v.var->dims[0], 70000u);
  const auto *split = static_cast<const mat_complex_split_t *>(v.var->data);
  const auto *re = static_cast<const double *>(split->Re),
             *im = static_cast<const double *>(split->Im);
  // Every sample is compared, since damage from an overlapping move could lie anywhere in the
  // column.
  for (size_t n = 0; n < 70000; ++n) {
    ASSERT_EQ(re[n], static_cast<double>(n)) << n;
    ASSERT_EQ(im[n], -static_cast<double>(n)) << n;
  }
  EXPECT_EQ(doublesOf(file("late.mat"), "Out_written"), (std::vector<double>{70000}));
}

// Beyond MAT 5's 2 GiB a variable goes to a MAT 7.3 file; a stopped run keeps what arrived there
// too, and a shorter run keeps MAT 5 (read back with its values above).
TEST_F(HelperBlocksTest, AMatSinkPlannedBeyondTwoGibibytesWritesMat73) {
  auto m = rampIntoSink(model(), file("big.mat"), 4096, "DOUBLE Complex");
  Engine e(m);
  struct Stop {};
  // 70000 steps of 4096 complex doubles: 4.6 GB planned.
  EXPECT_THROW(e.run(70000,
                     [](int64_t step) {
                       if (step == 99) throw Stop{};
                     }),
               Stop);
  ASSERT_EQ(e.sinkReports().size(), 1u);
  EXPECT_EQ(e.sinkReports()[0].format, "MAT 7.3");
  // The format follows the planned size, not what arrived: 100 steps of 4096 samples are only
  // about 6.5 MB.
  EXPECT_EQ(e.sinkReports()[0].samples, 409600u);
  MatVar v(file("big.mat"), "Out");
  ASSERT_NE(v.var, nullptr);
  EXPECT_EQ(v.var->class_type, MAT_C_DOUBLE);
  ASSERT_TRUE(v.var->isComplex);
  ASSERT_EQ(v.var->dims[0], 409600u);
  EXPECT_EQ(v.var->dims[1], 1u);
  auto *split = static_cast<mat_complex_split_t *>(v.var->data);
  const auto *re = static_cast<const double *>(split->Re),
             *im = static_cast<const double *>(split->Im);
  // The first and last sample of the run, and the two on either side of the border between the
  // first two frames.
  for (size_t n : {size_t(0), size_t(4095), size_t(4096), size_t(409599)}) {
    EXPECT_EQ(re[n], static_cast<double>(n));
    EXPECT_EQ(im[n], -static_cast<double>(n));
  }
}

// The overruns the block driving a MAT sink reported are a column of 0-based sample indices
// beside its samples, <var>_overruns: the first sample of the frame of each step marked, in MAT 5
// and MAT 7.3 alike, and an empty 0-by-1 column when there were none. A sink fed by another block
// marks nothing.
TEST_F(HelperBlocksTest, AMatSinkWritesTheOverrunsOfItsDriverAsAColumn) {
  struct Case {
    int64_t steps;  // 70000 steps of 4096 complex doubles plan MAT 7.3; the run stops at 10
    std::vector<int64_t> marked;
    const char *format;
  };
  const Case cases[] = {
      {10, {2, 5}, "MAT 5"}, {10, {}, "MAT 5"}, {70000, {0, 9}, "MAT 7.3"}, {70000, {}, "MAT 7.3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + ", " + std::to_string(c.marked.size()) + " marked");
    auto m = rampIntoSink(model(), file("marked.mat"), 4096, "DOUBLE Complex");
    m->addBlock("Other", "sink");
    m->setDialog("Other", "file", file("other.mat"));
    m->addBlock("C", "constant");
    m->addLine({"C", 1, "Other", 1});
    Engine e(m);
    struct Stop {};
    // The mark is given the number of samples up to the end of the step, while the column must
    // hold the start of that frame. For step 2 the call passes 12288 and the file must say 8192.
    auto onStep = [&](int64_t step) {
      for (int64_t k : c.marked)
        if (k == step) e.markOverrun("S", static_cast<uint64_t>(4096 * (step + 1)));
      // Each case ends after 10 steps, also the one planned for 10. The throw follows the marking,
      // so a mark made in step 9 still has to reach the file.
      if (step == 9) throw Stop{};
    };
    EXPECT_THROW(e.run(c.steps, onStep), Stop);
    ASSERT_EQ(e.sinkReports().size(), 2u);
    // The reports stand in the order in which the sinks were added: Out first, then Other, whose
    // driver C is never marked.
    EXPECT_EQ(e.sinkReports()[0].format, c.format);
    EXPECT_EQ(e.sinkReports()[0].overrunsMarked, c.marked.size());
    EXPECT_EQ(e.sinkReports()[1].overrunsMarked, 0u);
    MatVar v(file("marked.mat"), "Out_overruns");
    ASSERT_NE(v.var, nullptr);
    EXPECT_EQ(v.var->class_type, MAT_C_DOUBLE);
    EXPECT_FALSE(v.var->isComplex);
    ASSERT_EQ(v.var->dims[0], c.marked.size());
    EXPECT_EQ(v.var->dims[1], 1u);
    for (size_t k = 0; k < c.marked.size(); ++k)
      EXPECT_EQ(static_cast<const double *>(v.var->data)[k], 4096.0 * c.marked[k]);
    MatVar samples(file("marked.mat"), "Out");
    ASSERT_NE(samples.var, nullptr);
    // 10 steps of 4096 samples; the marks neither add nor remove rows.
    EXPECT_EQ(samples.var->dims[0], 40960u) << "the samples as they were";
    MatVar other(file("other.mat"), "Other_overruns");
    ASSERT_NE(other.var, nullptr);
    EXPECT_EQ(other.var->dims[0], 0u);
    // Marking a name that no block has is an error and is not silently ignored.
    EXPECT_THROW(e.markOverrun("Nothing", 0), orvane::simulink::ModelError);
    orvane::simulink::closeModel("sl");
  }
}

// A program that cannot see the overruns says so: the MAT sink then writes no <var>_overruns (an
// empty one would claim there were none) and neither sink reports a count.
TEST_F(HelperBlocksTest, SinksClaimNoOverrunsThatNobodyTold) {
  auto m = rampIntoSink(model(), file("untold.mat"), 16, "DOUBLE Complex");
  m->addBlock("G", "sink");
  m->setDialog("G", "file", file("untold.sigmf-data"));
  m->addLine({"S", 1, "G", 1});
  Engine e(m);
  // Set before the run, as it decides what the sinks write.
  e.setOverrunsTold(false);
  ASSERT_TRUE(e.run(3).ok);
  ASSERT_EQ(e.sinkReports().size(), 2u);
  for (const orvane::simulink::SinkReport &r : e.sinkReports())
    EXPECT_FALSE(r.overrunsMarked) << r.path;
  MatVar samples(file("untold.mat"), "Out");
  ASSERT_NE(samples.var, nullptr);
  EXPECT_EQ(samples.var->dims[0], 48u);
  MatVar overruns(file("untold.mat"), "Out_overruns");
  // The samples were read from the same file just above, so a null here means that the variable is
  // absent and not that the file could not be opened.
  EXPECT_EQ(overruns.var, nullptr);
  orvane::simulink::closeModel("sl");
}

// Ports that differ go into a cell array, which only MAT 5 holds: such a sink planned beyond its
// limit is refused before the run.
TEST_F(HelperBlocksTest, AMixedPortMatSinkBeyondMat5IsRefused) {
  auto m = rampIntoSink(model(), file("mixed.mat"), 4096, "DOUBLE Complex");
  m->addBlock("C", "constant");
  // Port 1 carries 4096 complex samples per step and port 2 a single constant, so the variable has
  // to be a cell array. 70000 steps of it plan about 4.6 GB.
  m->setDialog("Out", "inputs", "2");
  m->addLine({"C", 1, "Out", 2});
  Engine e(m);
  Outcome o = e.run(70000);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.callback, "sink");
  EXPECT_NE(o.error.find("Sink 'sl/Out': cannot write '" + file("mixed.mat") +
                         "': the variable Out holds ports that differ"),
            std::string::npos)
      << o.error;
  // The refusal rests on the planned size alone, before the first step, so no long run is lost to
  // it.
  EXPECT_EQ(e.stepsRun(), 0);
}
#endif

// A file the sink cannot own is refused at the start, naming the file and why; nothing runs.
TEST_F(HelperBlocksTest, ASinkRefusesATargetThatIsNotARegularFile) {
  // A directory takes the very name the sink is to write.
  fs::create_directories(dir_ / "taken.cfile");
  auto m = rampIntoSink(model(), file("taken.cfile"), 4);
  Engine e(m);
  Outcome o = e.run(3);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.callback, "sink");
  EXPECT_EQ(o.error, "Sink 'sl/Out': cannot write '" + file("taken.cfile") +
                         "': it is a directory, not a regular file.");
  EXPECT_EQ(e.stepsRun(), 0);
}

TEST_F(HelperBlocksTest, RecordingsAreReachedByNameOrPathAndUnknownSinksThrow) {
  auto m = model();
  m->addBlock("C", "constant");
  m->addBlock("Out", "sink");
  m->addLine({"C", 1, "Out", 1});
  Engine e(m);
  ASSERT_TRUE(e.run(3).ok);
  // The addresses are compared: the short name and the full path must lead to the same recording,
  // not to equal copies.
  EXPECT_EQ(&e.recording("Out"), &e.recording("sl/Out"));
  EXPECT_EQ(e.recording("Out")[0].values.size(), 3u);
  // raw holds the samples as bytes in the type of the port: 3 doubles, 24 bytes.
  EXPECT_EQ(e.recording("Out")[0].raw.size(), 3 * sizeof(double));
  // C exists but is not a sink, and asking for its recording throws instead of returning an empty
  // one.
  EXPECT_THROW(e.recording("C"), orvane::simulink::ModelError);
}

}  // namespace
}  // namespace sltest
