#pragma once
// The FAAD2 decoder interface the module uses.
#include <neaacdec.h>
