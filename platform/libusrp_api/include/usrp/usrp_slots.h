// Daughterboard slot numbers of a USRP1 motherboard, as libusrp names them.
// Each side (A, B) has one transmit and one receive slot.
#ifndef INCLUDED_USRP_SLOTS_H
#define INCLUDED_USRP_SLOTS_H

#define SLOT_TX_A 0
#define SLOT_RX_A 1
#define SLOT_TX_B 2
#define SLOT_RX_B 3

#endif
