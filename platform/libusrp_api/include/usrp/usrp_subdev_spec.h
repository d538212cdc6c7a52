// A subdevice of a USRP: daughterboard side (0 = A, 1 = B) and subdevice number on that side.
#ifndef INCLUDED_USRP_SUBDEV_SPEC_H
#define INCLUDED_USRP_SUBDEV_SPEC_H

struct usrp_subdev_spec {
  unsigned int side;    // 0 = A, 1 = B
  unsigned int subdev;  // usually 0

  usrp_subdev_spec(unsigned int side_ = 0, unsigned int subdev_ = 0)
      : side(side_), subdev(subdev_) {}
};

#endif
