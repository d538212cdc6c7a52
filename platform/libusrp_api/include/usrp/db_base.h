// Daughterboard handle of libusrp: one object per subdevice of a side, reached through
// usrp_basic::db(). Board-specific behaviour lives in subclasses inside the radio library.
// As in libusrp, a handle keeps a plain pointer to its radio; the radio shuts its handles down
// when it is destroyed, and a handle used after that does nothing useful.
#ifndef INCLUDED_DB_BASE_H
#define INCLUDED_DB_BASE_H

#include <boost/shared_ptr.hpp>
#include <boost/utility.hpp>
#include <iosfwd>
#include <string>
#include <vector>

class db_base;
typedef boost::shared_ptr<db_base> db_base_sptr;

class usrp_basic;
typedef boost::shared_ptr<usrp_basic> usrp_basic_sptr;

struct freq_result_t {
  bool ok;
  double baseband_freq;
};

class db_base : boost::noncopyable {
 protected:
  bool d_is_shutdown;
  int d_which;
  int d_dbid;  // the radio's daughterboard_id(which) when the handle was made
  double d_lo_offset;
  usrp_basic *d_raw_usrp;

  usrp_basic *usrp() { return d_raw_usrp; }

  // Board-specific power-down; the radio calls it once, before it goes away.
  virtual void shutdown();
  friend class usrp_basic;

 public:
  db_base(usrp_basic_sptr usrp, int which);
  virtual ~db_base();

  int dbid();
  std::string name();
  std::string side_and_name();
  int which() { return d_which; }

  virtual float gain_min() = 0;
  virtual float gain_max() = 0;
  virtual float gain_db_per_step() = 0;
  virtual double freq_min() = 0;
  virtual double freq_max() = 0;
  virtual freq_result_t set_freq(double target_freq) = 0;
  virtual bool set_gain(float gain) = 0;
  virtual bool is_quadrature() = 0;
  virtual bool i_and_q_swapped();
  virtual bool spectrum_inverted();
  virtual bool set_enable(bool on);
  virtual bool set_auto_tr(bool on);
  virtual bool select_rx_antenna(int which_antenna);
  virtual bool select_rx_antenna(const std::string &which_antenna);
  virtual bool set_bw(float bw);

  bool set_lo_offset(double offset);
  double lo_offset() { return d_lo_offset; }
};

std::ostream &operator<<(std::ostream &os, db_base &x);

#endif
