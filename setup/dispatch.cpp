// Routing of a call of the orvane_setup command to its sub-function. The S-function glue hands
// every call from MATLAB code here first; calls shaped like the glue's own sizes query are
// declined.
#include <string>

#include "block_support.h"
#include "dialog_functions.h"
#include "firmware_path.h"
#include "matlab_bridge.h"
#include "parameters.h"

namespace OrvaneSetupMexFcn {

namespace {

// The UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::u16string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The message buffer holds 255 characters; a cut never splits a UTF-8 sequence.
[[noreturn]] void raiseUnknownSubFunction(const std::u16string &name) {
  constexpr size_t kMaxLength = 255;
  std::string message = "No valid sub-function specified: " + utf8FromUtf16(name) + ".\n";
  if (message.size() > kMaxLength) {
    size_t end = kMaxLength;
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
    message.resize(end);
  }
  SimulinkOrvaneSetup::raiseReaderError("%s", message.c_str());
}

// The sub-functions: the name a dialog calls (its handler's too), the handler, and the exact
// result and argument counts it takes (the name counts as an argument).
struct SubFunction {
  const char16_t *name;
  void (*handler)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
  int results;
  int arguments;
};

const SubFunction kSubFunctions[] = {
    {u"BoardInfo", BoardInfo, 0, 1},
    {u"BoardAndSubdeviceInfo", BoardAndSubdeviceInfo, 0, 1},
    {u"SamplingRateAndBandwidth", SamplingRateAndBandwidth, 0, 1},
    {u"GetParam", GetParam, 1, 2},
    {u"RadioLibrary", RadioLibrary, 1, 1},
    {u"ImageNames", ImageNames, 1, 1},
    {u"AttachedRadios", AttachedRadios, 1, 1},
};

bool isMatlabModeCall(int nlhs, int nrhs, const mxArray *prhs[]) {
  return nrhs >= 4 && nlhs >= 1 && mxIsDouble(prhs[0]) && !mxIsComplex(prhs[0]) &&
         mxIsNumeric(prhs[3]) && !mxIsComplex(prhs[3]) && mxGetNumberOfElements(prhs[3]) == 1;
}

}  // namespace

bool Dispatch(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (isMatlabModeCall(nlhs, nrhs, prhs)) return false;

  // Before any check, so that even a refused call leaves the console and USRP_PATH set up.
  SimulinkOrvaneSetup::redirectConsole();
  SimulinkOrvaneSetup::setFirmwarePath();

  if (nrhs < 1) SimulinkOrvaneSetup::raiseReaderError("No sub-function specified.\n");
  const std::u16string name = SimulinkOrvaneSetup::readWideCharParam(prhs[0], "sub_function");

  for (const SubFunction &f : kSubFunctions) {
    if (name != f.name) continue;
    if (nlhs != f.results || nrhs != f.arguments) {
      SimulinkOrvaneSetup::raiseReaderError(
          "OrvaneSetupMexFcn::%s: Wrong number of input or output parameters.\n",
          utf8FromUtf16(f.name).c_str());
    }
    f.handler(nlhs, plhs, nrhs, prhs);
    return true;
  }
  raiseUnknownSubFunction(name);
}

}  // namespace OrvaneSetupMexFcn
