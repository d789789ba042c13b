// The symbolic name of an error number ("EIO" for EIO).
#pragma once

// The name of err, its sign ignored ("ENOENT" for ENOENT and -ENOENT), or
// nullptr when err is no error number this system knows.
const char *hostsys_errno_name(int err);
