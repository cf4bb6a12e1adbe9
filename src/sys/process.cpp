/*
 * Builds the blocking runs on the process handle: runChecked calls runProgram, which starts the
 * program and waits up to the deadline. Errors from either step pass up as they are, and only
 * runChecked turns a non-zero exit code into an error.
 */
#include "sys/process.h"

#include "sys/process_common.h"

namespace velmaro {

std::string programName(std::string_view path) {
    // Without a separator, npos + 1 wraps to 0 and the whole path is kept; "/usr/sbin/ip" gives
    // "ip".
    return std::string(path.substr(path.find_last_of("/\\") + 1));
}

Status checkProgramPath(const std::string& path) {
    if (path.empty())
        return fail(std::string("programme système introuvable"));
    if (!isAbsoluteProgramPath(path))
        return fail("chemin de programme non absolu, refusé : " + path);
    return {};
}

Status checkDetachedOptions(const std::string& path, const ProcessOptions& opts) {
    if (opts.output == Output::Capture || !opts.stdinData.empty())
        return fail("programme détaché : ni sortie capturée ni données d'entrée possibles (" +
                    programName(path) + ")");
    return checkProgramPath(path);
}

Error deadlineError(const std::string& path, int sysCode) {
    Error e(programName(path) + " : pas terminé dans le délai, arrêté");
    e.sysCode = sysCode;
    return e;
}

Result<ProgramResult> runProgram(const std::string& path, const std::vector<std::string>& args,
                                 const ProcessOptions& opts) {
    auto p = startProgram(path, args, opts);
    if (!p)
        return fail(p.error());
    return p->wait(opts.timeout);
}

Result<std::string> runChecked(const std::string& path, const std::vector<std::string>& args,
                               ProcessOptions opts) {
    // Overrides the caller's choice, in our own copy of the options: the result and the error text
    // both need the captured output.
    opts.output = Output::Capture;
    auto r = runProgram(path, args, opts);
    if (!r)
        return fail(r.error());
    // Also taken for a program killed by a signal on Linux, whose code is -1.
    if (r->exitCode != 0) {
        std::string msg = r->err.empty() ? r->out : r->err;
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
            msg.pop_back();
        return fail(programName(path) + " : " + (msg.empty() ? "échec" : msg));
    }
    return std::move(r->out);
}

} // namespace velmaro
