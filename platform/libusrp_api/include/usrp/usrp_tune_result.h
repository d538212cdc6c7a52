// What usrp_standard_rx::tune / usrp_standard_tx::tune did: the daughterboard's baseband frequency,
// the DDC/DUC frequency asked for and the part of it the converter could not represent.
#ifndef INCLUDED_USRP_TUNE_RESULT_H
#define INCLUDED_USRP_TUNE_RESULT_H

class usrp_tune_result {
 public:
  double baseband_freq;  // RF frequency that lands at DC of the daughterboard IF
  double dxc_freq;       // frequency programmed into the DDC/DUC
  double residual_freq;  // dxc_freq minus what the converter really got (quantisation)
  bool inverted;         // operating in an inverted Nyquist zone

  usrp_tune_result(double baseband = 0, double dxc = 0, double residual = 0, bool inverted_ = false)
      : baseband_freq(baseband), dxc_freq(dxc), residual_freq(residual), inverted(inverted_) {}
};

#endif
