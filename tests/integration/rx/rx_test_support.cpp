// The receiver tests' fixture: host, Simulink model and simulated radios set up fresh for every
// test, and the checks every test ends with (no array left alive, no radio left open).
#include "rx_test_support.h"

namespace rxtest {

// The index is the slot number, and both parameter builders below lay out their slot groups in
// this same order, so slotField(2, "gain") gives "sideB_subdev1_gain" for the third group.
const char *const kSlotNames[4] = {"sideA_subdev1", "sideA_subdev2", "sideB_subdev1",
                                   "sideB_subdev2"};

std::string slotField(int slot, const std::string &field) {
  return std::string(kSlotNames[slot]) + "_" + field;
}

sim::RadioConfig radioWith(const std::string &sideA, const std::string &sideB) {
  sim::RadioConfig radio;
  // Only the receive boards vary; both transmit sides carry a Basic Tx whatever the caller names.
  radio.rx = {sim::dbidFromName(sideA), sim::dbidFromName(sideB)};
  radio.tx = {sim::dbidFromName("Basic Tx"), sim::dbidFromName("Basic Tx")};
  return radio;
}

sim::Config configWith(const std::vector<sim::RadioConfig> &radios) {
  sim::Config config;
  config.radios = radios;
  config.fusb = sim::Fusb::linux_libusb0;
  return config;
}

std::vector<sim::CallRecord> callsOf(int radio, const std::string &operation) {
  return sim::calls(radio, operation);
}

std::string parameterList(int count, const std::string &vectorLength, const std::string &a1DataType,
                          const std::string &radio) {
  // Entries are MATLAB expressions as text, so strings bring their own quotes. The full list is 4
  // common values, 4 slots of 5 and 5 trailing values, 29 in all, in the order defaultParameters()
  // uses.
  std::vector<std::string> p = {radio, "64", "'16 Bit'", vectorLength};
  for (int k = 0; k < 4; ++k) {
    p.push_back(k == 0 ? a1DataType : "'Disabled'");
    for (const char *v : {"0", "'off'", "0", "'Not applicable'"}) p.push_back(v);
  }
  for (const char *v : {"1", "0", "0", "''", "''"}) p.push_back(v);
  // Cuts or pads at the end only: a count of 28 drops the last '' and 31 adds two "0" entries.
  p.resize(count, "0");
  std::string list;
  for (size_t i = 0; i < p.size(); ++i) list += (i ? ", " : "") + p[i];
  return list;
}

// Matches do not overlap, because the search resumes behind each one: "aa" is found twice in
// "aaaa". The needle must not be empty, or the position would never advance.
size_t occurrences(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

void ReceiverTest::SetUp() {
  host::setMexFolder(ORVANE_MEX_DIR);
  sim::configure(configWith({radioWith("Basic Rx", "Basic Rx")}));
  // SetUp runs on the fully constructed test object, so a derived fixture's override decides here.
  if (standInForConsole()) {
    // The lambda holds this fixture's pointer, so TearDown has to unregister it before the object
    // goes away.
    host::registerBuiltin("orvane_console", [this](int, mxArray *plhs[], int, const mxArray *[]) {
      ++consoleCalls_;
      plhs[0] = mxCreateLogicalScalar(true);
    });
  }
  model_ = std::make_shared<sl::Model>("m");
  sl::openModel(model_);
  // The marks are taken last, so that what the setup itself allocated or printed is not charged to
  // the test.
  liveArrays_ = host::liveArrays();
  leakedTemporaries_ = host::leakedTemporaries();
  transcriptMark_ = host::transcriptSize();
}

void ReceiverTest::TearDown() {
  // The engine goes first, so that whatever it owns is released before the counts are compared
  // with the marks from SetUp.
  engine_.reset();
  sl::closeModel("m");
  EXPECT_EQ(host::liveArrays(), liveArrays_) << "arrays left alive";
  EXPECT_EQ(host::leakedTemporaries(), leakedTemporaries_) << "arrays left to the host";
  if (standInForConsole()) host::unregisterBuiltin("orvane_console");
  EXPECT_EQ(sim::openHandles().rx, 0) << "a receiver left open";
  EXPECT_EQ(sim::danglingHandleUses(), 0) << "a daughterboard handle outlived its radio";
}

void ReceiverTest::addReceiver(const std::string &name, const Fields &fields) {
  model_->addBlock(name, "orvane_rx");
  // Fields is a sorted map: values are set in alphabetical order of the field names, not in the
  // order a test lists them.
  for (const auto &[field, value] : fields) model_->setDialog(name, field, value);
}

void ReceiverTest::addConfiguration(const std::string &name, const Fields &fields) {
  model_->addBlock(name, "orvane_setup");
  for (const auto &[field, value] : fields) model_->setDialog(name, field, value);
}

void ReceiverTest::addSink(const std::string &name, const std::string &from, int inputs) {
  model_->addBlock(name, "sink");
  model_->setDialog(name, "inputs", std::to_string(inputs));
  // Output n feeds input n, both counted from 1, whereas tests index the sink's recordings from 0.
  for (int port = 1; port <= inputs; ++port) model_->addLine({from, port, name, port});
}

void ReceiverTest::addPlainReceiver(const std::string &parameters) {
  model_->addBlock("RX", "sfunction");
  model_->setDialog("RX", "FunctionName", "orvane_rx");
  model_->setDialog("RX", "Parameters", parameters);
}

void ReceiverTest::addConstant(const std::string &name, const std::string &value,
                               const std::string &to, int toPort) {
  model_->addBlock(name, "constant");
  model_->setDialog(name, "value", value);
  model_->addLine({name, 1, to, toPort});
}

sl::Outcome ReceiverTest::update() {
  engine_ = std::make_unique<sl::Engine>(model_);
  return engine_->update();
}

sl::Outcome ReceiverTest::run(int64_t steps, const std::function<void(int64_t)> &onStep) {
  // Each call starts with a fresh engine, and the previous one is destroyed along with its
  // recordings. References obtained through engine() therefore do not survive another run() or
  // update().
  engine_ = std::make_unique<sl::Engine>(model_);
  return engine_->run(steps, onStep);
}

host::CallResult ReceiverTest::sizesQuery(const std::vector<const mxArray *> &parameters) {
  host::ArrayPtr t(mxCreateDoubleScalar(0));
  host::ArrayPtr x(mxCreateDoubleMatrix(0, 0, mxREAL));
  host::ArrayPtr u(mxCreateDoubleMatrix(0, 0, mxREAL));
  host::ArrayPtr flag(mxCreateDoubleScalar(0));
  // The vector only borrows: the four leading arrays live until this function returns, and the
  // parameters remain the caller's.
  std::vector<const mxArray *> args = {t.get(), x.get(), u.get(), flag.get()};
  args.insert(args.end(), parameters.begin(), parameters.end());
  return host::call("orvane_rx", 1, args);
}

std::vector<host::ArrayPtr> ReceiverTest::defaultParameters() {
  std::vector<host::ArrayPtr> p;
  auto number = [&p](double v) { p.emplace_back(mxCreateDoubleScalar(v)); };
  auto text = [&p](const char *v) { p.emplace_back(mxCreateString(v)); };
  number(0);       // usrp_number
  number(64);      // decimation
  text("16 Bit");  // sample_width
  number(1024);    // vector_length
  // Each pass appends five values, and only slot 0 gets an enabled data type.
  for (int k = 0; k < 4; ++k) {
    text(k == 0 ? "DOUBLE Complex" : "Disabled");
    number(0);    // frequency
    text("off");  // frequency port
    number(0);    // gain
    text("Not applicable");
  }
  number(1);  // sample_time_factor
  number(0);  // usb_block_size
  number(0);  // usb_nblocks
  text("");   // firmware
  text("");   // bitstream
  return p;
}

// The pointers are valid only while the owning vector lives, so keep that vector in a variable if
// the result is stored.
std::vector<const mxArray *> ReceiverTest::borrowed(const std::vector<host::ArrayPtr> &arrays) {
  std::vector<const mxArray *> out;
  for (const host::ArrayPtr &a : arrays) out.push_back(a.get());
  return out;
}

}  // namespace rxtest
