// `olagent guest show`: what a person checks in the guest after a request.
#pragma once

#include <string>

#include "store.h"

namespace olagent {

std::string ShowGuest(GuestStore& store);

}  // namespace olagent
