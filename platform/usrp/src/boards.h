// Builds the daughterboard handles of one side of a radio, as libusrp's board factory does.
#ifndef ORVANE_USRP_SRC_BOARDS_H
#define ORVANE_USRP_SRC_BOARDS_H

#include <usrp/db_base.h>

#include <memory>
#include <vector>

#include "sim.h"

namespace orvane {
namespace usrp_sim {
namespace detail {

// One handle per subdevice of the board that `usrp` reports on `side`; prints libusrp's
// warning for boards it has no class for. Sets the state the boards' constructors set.
std::vector<db_base_sptr> makeBoards(usrp_basic_sptr usrp, Direction direction, int side,
                                     const std::shared_ptr<Radio> &radio);

}  // namespace detail
}  // namespace usrp_sim
}  // namespace orvane

#endif
