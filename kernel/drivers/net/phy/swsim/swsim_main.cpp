// swsim: runs a script of switch commands against a simulated chip.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "hostsys/errno_name.h"
#include "hostsys/usage.h"
#include "swsim_script.h"

namespace
{

// "EINVAL" for -22; "E<number>" for a number without a name.
std::string error_text(int err)
{
	const char *name = hostsys_errno_name(err);
	return name ? name : "E" + std::to_string(err < 0 ? -err : err);
}

} // namespace

int main(int argc, char **argv)
{
	swsim_options opts;
	std::string script, err;
	if (swsim_parse_args(argc, argv, &opts, &script, &err)) {
		// Each real parse error fills err with a message, so a non-zero return with err still
		// empty can be told apart as the help request.
		if (err.empty()) { // --help
			fputs(swsim_usage, stdout);
			return 0;
		}
		return hostsys_usage_error({ "swsim", swsim_usage }, err);
	}

	std::ifstream file;
	std::istream *in = &std::cin;
	if (!script.empty() && script != "-") {
		file.open(script);
		if (!file) {
			fprintf(stderr, "swsim: cannot open %s: %s\n", script.c_str(),
			        strerror(errno));
			return 1;
		}
		in = &file;
	}

	kernel_log_echo(stderr);
	swsim_ctx ctx;
	std::string out;
	int ret = swsim_setup(&ctx, opts, &out);
	// Printed before ret is tested, so a failed probe still shows the trace it collected.
	fputs(out.c_str(), stdout);
	if (ret) {
		fprintf(stderr, "swsim: probe failed: %s\n", error_text(ret).c_str());
		return 1;
	}

	int status = 0;
	std::string line;
	// A failing line does not end the script; later lines still run, and status stays 1 once set.
	while (std::getline(*in, line)) {
		out.clear();
		ret = swsim_run_line(&ctx, line, &out);
		fputs(out.c_str(), stdout);
		if (ret) {
			printf("error: %s\n", error_text(ret).c_str());
			status = 1;
		}
		// Pushes out each line's answer at once, so a program driving this through pipes can wait
		// for it before sending the next line.
		fflush(stdout);
	}
	swsim_teardown(&ctx);
	return status;
}
