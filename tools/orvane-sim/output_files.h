// The files a run will write, checked together before it starts: no two writers of one file
// (two sinks, a sink and the transmit record or a file the record derives), and never the model
// file itself, however each is named (relative, through `..`, a symbolic or a hard link).
#ifndef ORVANE_SIM_OUTPUT_FILES_H
#define ORVANE_SIM_OUTPUT_FILES_H

#include <string>

#include "model_file.h"

namespace orvane::sim {

// Throws OutputError naming both users of a file that two of them would write.
void checkOutputsDistinct(const ModelFile &file, const std::string &recordTx);
// Every sink's file (and a SigMF sink's metadata) must be writable: recording::checkTarget's
// WriteError for the first that is not. The transmit record checks its own.
void checkOutputTargets(const ModelFile &file);

}  // namespace orvane::sim

#endif
