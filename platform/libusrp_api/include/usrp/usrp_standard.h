// libusrp's standard USRP1 interface: the receive path with its digital down converters (DDCs),
// decimation, multiplexer and sample format, and the transmit path with its up converters
// (DUCs), interpolation and multiplexer, both with daughterboard tuning.
// Handles are boost::shared_ptr; make() returns an empty pointer on every failure and never throws.
#ifndef INCLUDED_USRP_STANDARD_H
#define INCLUDED_USRP_STANDARD_H

#include <usrp/db_base.h>
#include <usrp/usrp_basic.h>
#include <usrp/usrp_subdev_spec.h>
#include <usrp/usrp_tune_result.h>

#include <boost/shared_ptr.hpp>
#include <string>

class usrp_standard_tx;
class usrp_standard_rx;

typedef boost::shared_ptr<usrp_standard_tx> usrp_standard_tx_sptr;
typedef boost::shared_ptr<usrp_standard_rx> usrp_standard_rx_sptr;

// What the loaded FPGA image offers.
class usrp_standard_common {
  int d_fpga_caps;

 protected:
  explicit usrp_standard_common(usrp_basic *parent);

 public:
  bool has_rx_halfband() const;
  int nddcs() const;
  bool has_tx_halfband() const;
  int nducs() const;

  // DDC/DUC frequency that moves target_freq to DC, given the daughterboard's baseband
  // frequency and the converter rate fs; *inverted tells whether the result lies in an inverted
  // Nyquist zone.
  static void calc_dxc_freq(double target_freq, double baseband_freq, double fs, double *dxc_freq,
                            bool *inverted);
};

class usrp_standard_rx : public usrp_basic_rx, public usrp_standard_common {
 private:
  static const int MAX_CHAN = 4;
  unsigned int d_decim_rate;
  int d_nchan;
  int d_sw_mux;
  int d_hw_mux;
  double d_rx_freq[MAX_CHAN];
  unsigned int d_format;

 protected:
  explicit usrp_standard_rx(std::shared_ptr<orvane::usrp_backend::Interface> iface);

 public:
  enum {
    FPGA_MODE_NORMAL = 0x00,
    FPGA_MODE_LOOPBACK = 0x01,
    FPGA_MODE_COUNTING = 0x02,
    FPGA_MODE_COUNTING_32BIT = 0x04
  };

  ~usrp_standard_rx() override;

  static usrp_standard_rx_sptr make(int which_board, unsigned int decim_rate, int nchan = 1,
                                    int mux = -1, int mode = 0, int fusb_block_size = 0,
                                    int fusb_nblocks = 0, const std::string fpga_filename = "",
                                    const std::string firmware_filename = "");

  bool set_decim_rate(unsigned int rate);
  bool set_nchannels(int nchannels);
  bool set_mux(int mux);
  int determine_rx_mux_value(const usrp_subdev_spec &ss);
  int determine_rx_mux_value(const usrp_subdev_spec &ss_a, const usrp_subdev_spec &ss_b);
  bool set_rx_freq(int channel, double freq);
  bool set_fpga_mode(int mode);
  bool set_ddc_phase(int channel, int phase);
  bool set_format(unsigned int format);

  static unsigned int make_format(int width = 16, int shift = 0, bool want_q = true,
                                  bool bypass_halfband = false);
  static int format_width(unsigned int format);
  static int format_shift(unsigned int format);
  static bool format_want_q(unsigned int format);
  static bool format_bypass_halfband(unsigned int format);

  // Tunes daughterboard db and DDC channel chan so that target_freq lands at DC.
  bool tune(int chan, db_base_sptr db, double target_freq, usrp_tune_result *result);

  unsigned int decim_rate() const { return d_decim_rate; }
  double rx_freq(int channel) const;
  int nchannels() const { return d_nchan; }
  int mux() const { return d_sw_mux; }
  unsigned int format() const { return d_format; }

  bool start();
  bool stop();
};

class usrp_standard_tx : public usrp_basic_tx, public usrp_standard_common {
 public:
  enum coarse_mod_t {
    CM_NEG_FDAC_OVER_4,  // -32 MHz
    CM_NEG_FDAC_OVER_8,  // -16 MHz
    CM_OFF,
    CM_POS_FDAC_OVER_8,  // +16 MHz
    CM_POS_FDAC_OVER_4   // +32 MHz
  };

 protected:
  static const int MAX_CHAN = 2;
  unsigned int d_interp_rate;
  int d_nchan;
  int d_sw_mux;
  int d_hw_mux;
  double d_tx_freq[MAX_CHAN];
  coarse_mod_t d_coarse_mod[MAX_CHAN];
  unsigned char d_tx_modulator_shadow;

  explicit usrp_standard_tx(std::shared_ptr<orvane::usrp_backend::Interface> iface);
  virtual bool set_coarse_modulator(int channel, coarse_mod_t cm);

 public:
  ~usrp_standard_tx() override;

  static usrp_standard_tx_sptr make(int which_board, unsigned int interp_rate, int nchan = 1,
                                    int mux = -1, int fusb_block_size = 0, int fusb_nblocks = 0,
                                    const std::string fpga_filename = "",
                                    const std::string firmware_filename = "");

  virtual bool set_interp_rate(unsigned int rate);
  bool set_nchannels(int nchannels);
  bool set_mux(int mux);
  int determine_tx_mux_value(const usrp_subdev_spec &ss);
  int determine_tx_mux_value(const usrp_subdev_spec &ss_a, const usrp_subdev_spec &ss_b);
  // |freq| <= 44 MHz on channel 0 or 1.
  virtual bool set_tx_freq(int channel, double freq);

  bool tune(int chan, db_base_sptr db, double target_freq, usrp_tune_result *result);

  unsigned int interp_rate() const { return d_interp_rate; }
  double tx_freq(int channel) const;
  int nchannels() const { return d_nchan; }
  int mux() const { return d_sw_mux; }
  coarse_mod_t coarse_modulator(int channel) const;

  bool start();
  bool stop();
};

#endif
