// libusrp's basic radio interface of a USRP1: the receive and transmit halves with their USB
// streams, programmable gain amplifiers and daughterboard handles. The system reaches these
// classes through usrp_standard_rx / usrp_standard_tx (usrp_standard.h).
// The stand-in copies the public calls the system makes; the register, EEPROM and I/O pin calls
// of the real header are left out, and no libusb types are pulled in.
#ifndef INCLUDED_USRP_BASIC_H
#define INCLUDED_USRP_BASIC_H

#include <usrp/db_base.h>
#include <usrp/usrp_slots.h>
#include <usrp/usrp_subdev_spec.h>

#include <boost/shared_ptr.hpp>
#include <boost/utility.hpp>
#include <memory>
#include <string>
#include <vector>

enum txrx_t { C_RX = 0, C_TX = 1 };

// What a radio object holds of its radio: each radio library behind these headers (the simulated
// USRP1, the layer over UHD) defines this class itself; system code never looks inside.
namespace orvane {
namespace usrp_backend {
class Interface;
}
}  // namespace orvane

class usrp_basic : boost::noncopyable {
  friend class usrp_standard_common;

 protected:
  std::vector<std::vector<db_base_sptr> > d_db;  // [side][subdevice]
  std::shared_ptr<orvane::usrp_backend::Interface> d_iface;
  long d_fpga_master_clock_freq;
  bool d_verbose;

  explicit usrp_basic(std::shared_ptr<orvane::usrp_backend::Interface> iface);
  void init_db(usrp_basic_sptr u);
  void shutdown_daughterboards();

 public:
  virtual ~usrp_basic();

  // Copy of the handles: [0] side A, [1] side B, one handle per subdevice.
  std::vector<std::vector<db_base_sptr> > db() const { return d_db; }
  std::vector<db_base_sptr> db(int which_side);

  bool is_valid(const usrp_subdev_spec &ss);
  // Throws std::invalid_argument when !is_valid(ss).
  db_base_sptr selected_subdev(const usrp_subdev_spec &ss);

  long fpga_master_clock_freq() const { return d_fpga_master_clock_freq; }
  void set_fpga_master_clock_freq(long master_clock) { d_fpga_master_clock_freq = master_clock; }
  // Bytes per second the current rate setting moves over the USB (always counted at 16 bits).
  int usb_data_rate() const;
  void set_verbose(bool on) { d_verbose = on; }

  static const int READ_FAILED = -99999;

  // The USB serial-number string; "" when the radio has none.
  std::string serial_number();
  // >= 0 the board's id; -1 no board; -2 invalid EEPROM contents.
  virtual int daughterboard_id(int which_side) const = 0;

  bool start();
  bool stop();
};

class usrp_basic_rx : public usrp_basic {
 protected:
  explicit usrp_basic_rx(std::shared_ptr<orvane::usrp_backend::Interface> iface);
  bool set_rx_enable(bool on);
  bool rx_enable() const;

 public:
  ~usrp_basic_rx() override;

  // Copies len bytes of the sample stream into buf; len must be a multiple of 512. Returns the
  // byte count or a negative value on error. *overrun (when given) tells whether the radio
  // reported an overrun since the last time it was asked.
  int read(void *buf, int len, bool *overrun);

  long converter_rate() const { return fpga_master_clock_freq(); }  // 64 MHz
  long adc_rate() const { return converter_rate(); }
  int daughterboard_id(int which_side) const override;

  // Receive PGA of ADC which_amp (0..3): 0..20 dB in 1 dB steps.
  bool set_pga(int which_amp, double gain_in_db);
  double pga(int which_amp) const;
  double pga_min() const { return 0.0; }
  double pga_max() const { return 20.0; }
  double pga_db_per_step() const { return 1.0; }

  int block_size() const;

  bool start();
  bool stop();
};

class usrp_basic_tx : public usrp_basic {
 protected:
  explicit usrp_basic_tx(std::shared_ptr<orvane::usrp_backend::Interface> iface);
  bool set_tx_enable(bool on);
  bool tx_enable() const;

 public:
  ~usrp_basic_tx() override;

  // Copies len bytes (a multiple of 512) into the sample stream. Returns the byte count or a
  // negative value on error; *underrun as for usrp_basic_rx::read.
  int write(const void *buf, int len, bool *underrun);
  void wait_for_completion();

  long converter_rate() const { return 2 * fpga_master_clock_freq(); }  // 128 MHz
  long dac_rate() const { return converter_rate(); }
  int daughterboard_id(int which_side) const override;

  // Transmit PGA of DAC which_amp (0..3): -20..0 dB in 20/255 dB steps, one per codec (side).
  bool set_pga(int which_amp, double gain_in_db);
  double pga(int which_amp) const;
  double pga_min() const { return -20.0; }
  double pga_max() const { return 0.0; }
  double pga_db_per_step() const { return 20.0 / 255; }

  int block_size() const;

  bool start();
  bool stop();
};

#endif
