// `update MODEL`: model update only; each S-function block's sample time and ports.
#include "format.h"
#include "verbs.h"

namespace orvane::sim {

namespace {

namespace sl = orvane::simulink;

std::string portLine(const char *direction, size_t index, const sl::PortInfo &port) {
  std::string width = port.width == DYNAMICALLY_SIZED ? "inherited" : std::to_string(port.width);
  std::string complexity = port.complexSignal == COMPLEX_YES  ? "complex"
                           : port.complexSignal == COMPLEX_NO ? "real"
                                                              : "complexity inherited";
  std::string frames = port.frameData == FRAME_YES  ? "frame-based"
                       : port.frameData == FRAME_NO ? "sample-based"
                                                    : "frames inherited";
  return std::string("  ") + direction + " " + std::to_string(index + 1) + ": " +
         sl::dataTypeName(port.dataType) + ", width " + width + ", " + complexity + ", " + frames +
         "\n";
}

std::string describeBlock(const sl::BlockInfo &info) {
  std::string text = info.path + "\n  sample time " + exactNumber(info.sampleTime);
  if (info.sampleTime == -1.0) text += " (inherited)";
  text += ", offset " + exactNumber(info.offsetTime) + "\n";
  if (info.inputs.empty() && info.outputs.empty()) text += "  no ports\n";
  for (size_t i = 0; i < info.inputs.size(); ++i) text += portLine("input", i, info.inputs[i]);
  for (size_t i = 0; i < info.outputs.size(); ++i) text += portLine("output", i, info.outputs[i]);
  return text;
}

bool isHelperBlock(const sl::Block &block) {
  return block.type == "constant" || block.type == "step" || block.type == "sink" ||
         block.type == "source";
}

}  // namespace

int updateModel(const Terminal &term, const ModelFile &file) {
  sl::Engine engine(file.model);
  sl::Outcome outcome = engine.update();
  flushConsole();
  checkLineFailure(file, outcome);
  if (!outcome.ok) return reportModelFailure(term, outcome.error);
  for (const sl::BlockInfo &info : engine.blockInfos()) {
    const sl::Block *block = file.model->findBlock(info.path);
    if (block != nullptr && isHelperBlock(*block)) continue;  // only S-function blocks declare
    term.out(describeBlock(info));
  }
  return 0;
}

}  // namespace orvane::sim
