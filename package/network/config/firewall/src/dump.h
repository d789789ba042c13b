// The JSON form of a loaded configuration, written as it is built.
#pragma once

#include "fw3/config.h"

#include <cstdio>

namespace fw3
{

// Writes every loaded record as one indented JSON document to OUT, one
// record at a time.  0, or -1 when writing fails (errno tells why).
int dump_json(struct fw3_config_state *st, FILE *out);

} // namespace fw3
