// Serves arbitrary bytes as the bus replies (interface dump and service
// data) to a full configuration load, then releases everything.

#include "fw3/config.h"
#include "fuzz_quiet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

// Each input is stored in these two variables, from which reply() wraps it unchanged in a table
// attribute for whatever bus call the load makes. The entry point sets the fw3_paths and fw3_bus
// globals anew for every input, while setup() writes the configuration directory once per process.
const uint8_t *fuzz_data;
size_t fuzz_size;

// The reply: a table attribute whose payload is the fuzz input.
blob_attr *reply(void *, const char *, const char *, blob_attr *)
{
	blob_buf b = {};
	blob_buf_init(&b, 0);
	blob_attr *a = blob_new(&b, BLOBMSG_TYPE_TABLE, static_cast<int>(fuzz_size));
	blob_attr *copy = nullptr;
	if (a) {
		if (fuzz_size)
			memcpy(blob_data(a), fuzz_data, fuzz_size);
		// The caller receives a separate heap copy, since the buffer that holds the attribute is
		// freed before the return.
		copy = blob_memdup(a);
	}
	blob_buf_free(&b);
	return copy;
}

const fw3_bus_ops ops = { reply, nullptr };

std::string made_dir;

void remove_dir()
{
	// The file goes first, because rmdir removes only an empty directory.
	unlink((made_dir + "/firewall").c_str());
	rmdir(made_dir.c_str());
}

std::string setup()
{
	char tmpl[] = "/tmp/fw3fuzzXXXXXX";
	std::string dir = mkdtemp(tmpl);
	made_dir = dir;
	atexit(remove_dir);
	std::ofstream(dir + "/firewall")
	        << "config defaults\n option input ACCEPT\n option output ACCEPT\n option forward "
	           "DROP\n"
	           "config zone\n option name lan\n list network lan\n option input ACCEPT\n"
	           " option output ACCEPT\n option forward ACCEPT\n"
	           "config rule\n option src lan\n option src_ip 'lan wan'\n option target "
	           "ACCEPT\n";
	fuzz_quiet_warnings();
	return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static std::string dir = setup();
	static std::string helpers = dir + "/none";
	// Longer inputs are passed over without a load and do not count as failures.
	if (size > 60000)
		return 0;
	fuzz_data = data;
	fuzz_size = size;
	fw3_paths.confdir = dir.c_str();
	fw3_paths.helpers = helpers.c_str();
	fw3_paths.targets = helpers.c_str();
	fw3_bus = &ops;
	fw3_release_config(fw3_load_config(false));
	return 0;
}
