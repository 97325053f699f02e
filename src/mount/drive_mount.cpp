/*
 * Starts rclone as a child process that mounts the account's storage, with the bridge as its S3
 * endpoint, and then drives it through rclone's rc HTTP interface on a loopback port with basic
 * authorization. DriveMount::start builds the command from rclone_command and
 * rclone_mount_arguments, starts it suspended, puts it in a job, resumes it, and waits until rc
 * answers, the mount shows and a root listing succeeds. Later calls poll the child through exited
 * and ask rc for vfs/stats, vfs/queue or core/quit. The bridge supplies refused credentials, lost
 * service, upload failures and conflict notices. stop refuses while uploads wait, and
 * kill_and_wait, which the destructor also runs, ends the child, closes the job and drops the
 * bridge share.
 */
#include "mount/drive_mount.h"

#include <chrono>
#include <thread>

#include "common/encoding.h"
#include "common/json.h"
#include "log/log.h"
#include "mount/cache_inspection.h"
#include "net/loopback_port.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/random.h"
#include "ponte/version_guard.h"
#include "texts/drive.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// rclone builds a remote from variables named RCLONE_CONFIG_<NAME>_<KEY>, so every variable with
// this prefix describes the remote that the mount and the probe address as "tarvo:".
constexpr std::string_view REMOTE_PREFIX = "RCLONE_CONFIG_TARVO_";

// The rc client: no proxy, no redirects, a limit for each whole request.
HttpClientSettings rc_client_settings(const MountLimits& limits) {
    // send_rc_request compares total_timeout against the time the first attempt took, to decide
    // whether a second attempt is still made.
    return HttpClientSettings{
        .user_agent = std::nullopt,
        .max_redirects = 0,
        .total_timeout = limits.rc_request_limit,
        .proxy = ProxyMode::None,
    };
}

// Inherited variables of the user's own rclone (configuration paths, remotes, flags) must
// not steer ours.
constexpr std::string_view INHERITED_RCLONE_PREFIX = "RCLONE_";

// The endpoint is the bridge's URL, so rclone's S3 traffic goes to the bridge and not to the
// service. Every value is wrapped in SecretString because the access key and the secret are among
// them.
std::vector<std::pair<std::string, SecretString>> remote_variables(const Credential& credential,
                                                                   const Ponte& bridge) {
    std::vector<std::pair<std::string, SecretString>> variables;
    // Each key gets the remote prefix, so "TYPE" becomes RCLONE_CONFIG_TARVO_TYPE.
    auto set = [&](std::string_view key, std::string_view value) {
        variables.emplace_back(std::string(REMOTE_PREFIX) + std::string(key), SecretString(value));
    };
    set("TYPE", "s3");
    set("PROVIDER", "Other");
    set("ACCESS_KEY_ID", credential.access_key_id.view());
    set("SECRET_ACCESS_KEY", credential.secret.view());
    set("ENDPOINT", bridge.url());
    set("REGION", "us-east-1");
    set("FORCE_PATH_STYLE", "true");
    set("SIGN_ACCEPT_ENCODING", "false");
    set("NO_CHECK_BUCKET", "true");
    set("USE_SERVER_MODTIME", "true");
    set("LIST_VERSION", "2");
    set("NO_BATCH_DELETE", "true");
    set("DISABLE_CHECKSUM", "true");
    set("UPLOAD_CUTOFF", "5G");
    // RCLONE_HEADER adds this header to rclone's HTTP requests, which carries the bridge's secret.
    // The secret is appended to the SecretString instead of being joined in a plain std::string.
    SecretString header(std::string(PONTE_SECRET_HEADER) + ": ");
    header.append(bridge.secret().view());
    variables.emplace_back("RCLONE_HEADER", std::move(header));
    return variables;
}

// The user name "tarvo" must match RCLONE_RC_USER set in DriveMount::start. The header value is
// "Basic " followed by the base64 of "tarvo:" and the password.
std::string basic_authorization(std::string_view password) {
    SecretString pair("tarvo:");
    pair.append(password);
    return "Basic " + base64_encode(as_bytes(pair.view()));
}

}  // namespace

// rclone must sit beside this program's own executable. A missing path, or one that is not a
// regular file, fails as RCLONE_MISSING before anything is started.
Result<ChildCommand> rclone_command(const Credential& credential, const Ponte& bridge) {
    auto own_path = own_executable_path();
    if (!own_path) return std::unexpected(own_path.error());
    ChildCommand command;
    command.program = own_path->parent_path() / rclone_file_name();
    auto status = path_status(command.program);
    if (!status || status->kind != PathKind::File) return fail(texts::drive::RCLONE_MISSING);
    // A null device as configuration means that no configuration file of the user's is read, so
    // the remote comes only from the variables built in remote_variables.
    command.arguments = {"--config",
                         std::string(null_device()),
                         "--use-server-modtime",
                         "--log-level",
                         "ERROR",
                         "--contimeout",
                         "10s",
                         "--timeout",
                         "30s"};
    // The variables set below also begin with RCLONE_; only inherited ones are meant to be dropped
    // by this prefix.
    command.removed_prefix = INHERITED_RCLONE_PREFIX;
    command.variables = remote_variables(credential, bridge);
    return command;
}

// The argument order is the subcommand and its target, the cache and volume flags, the platform's
// file-security flags, the rc and log flags, and last the drive-letter flags. The cache mode
// "writes" makes rclone hold written files in the cache until they are uploaded.
std::vector<std::string> rclone_mount_arguments(const std::string& target, bool drive_letter,
                                                std::string_view rc_addr,
                                                const std::filesystem::path& log_file,
                                                const std::filesystem::path& cache_root) {
    const PlatformMountFlags platform = platform_mount_flags();
    std::vector<std::string> arguments = {"mount",      "tarvo:",
                                          target,       "--vfs-cache-mode",
                                          "writes",     "--dir-cache-time",
                                          "30s",        "--vfs-cache-max-size",
                                          "2G",         "--vfs-cache-min-free-space",
                                          "1G",         "--volname",
                                          "Tarvo Drive"};
    // The platform flags go in unconditionally, for folder mounts as well as letter mounts.
    arguments.insert(arguments.end(), platform.file_security.begin(), platform.file_security.end());
    for (std::string flag : std::initializer_list<std::string>{
             "--no-console", "--rc", "--rc-addr", std::string(rc_addr), "--log-file",
             display_path(log_file), "--cache-dir", display_path(cache_root)})
        arguments.push_back(std::move(flag));
    // Only letter mounts get these flags; the recovery mount, which passes letter 0, mounts on a
    // folder without them.
    if (drive_letter)
        arguments.insert(arguments.end(), platform.drive_letter.begin(),
                         platform.drive_letter.end());
    return arguments;
}

Result<std::unique_ptr<DriveMount>> DriveMount::start(const Credential& credential,
                                                      std::shared_ptr<Ponte> bridge,
                                                      const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& cache_root,
                                                      const std::filesystem::path& mount_path,
                                                      char letter, const MountLimits& limits) {
    // The port and the random rc password are both fixed before rclone starts, because they go
    // into its arguments and variables and are kept for every later rc call.
    auto port = free_loopback_port();
    if (!port) return std::unexpected(port.error());
    auto password = random_token();
    if (!password) return std::unexpected(password.error());
    auto command = rclone_command(credential, *bridge);
    if (!command) return std::unexpected(command.error());

    std::string target;
    // A letter of 0 selects a folder mount at mount_path. With a letter, mount_path is ignored and
    // the platform's target for that letter is used instead.
    if (letter != 0) {
        auto drive = drive_mount_target(letter);
        if (!drive) return std::unexpected(drive.error());
        target = std::move(*drive);
    } else {
        target = display_path(mount_path);
    }
    // rc listens only on the loopback address, at the port picked above.
    const std::string rc_addr = "127.0.0.1:" + std::to_string(*port);
    auto mount_arguments =
        rclone_mount_arguments(target, letter != 0, rc_addr, data_dir / "rclone.log", cache_root);
    command->arguments.insert(command->arguments.end(), mount_arguments.begin(),
                              mount_arguments.end());
    // These are added after rclone_command, so they come after the remote's variables. They hold
    // the user and password that basic_authorization sends back.
    command->variables.emplace_back("RCLONE_RC_USER", SecretString("tarvo"));
    command->variables.emplace_back("RCLONE_RC_PASS", SecretString(*password));

    // rclone runs only once it is in the job: a program killed in between leaves no rclone
    // outside it, on the cache the next start checks.
    auto child = ChildProcess::start_suspended(*command);
    // A start failure keeps the child's own error as the cause under START_FAILED.
    if (!child) return fail(texts::drive::START_FAILED, child.error());
    log_info("mount", "rclone iniciado (processo " + std::to_string(child->id()) + ")");
    // If either the job or the resume fails, the suspended child is terminated and awaited. A
    // failed wait is returned instead of the job error.
    auto job = supervise_child(*child);
    if (job) {
        if (auto resumed = child->resume(); !resumed) job = std::unexpected(resumed.error());
    }
    if (!job) {
        child->terminate();
        if (auto ended = child->wait(); !ended) return std::unexpected(ended.error());
        return std::unexpected(job.error());
    }

    // Every field is set before wait_until_ready, because it reads rc_addr_, rc_pass_, rc_client_,
    // limits_ and bridge_ through its rc calls and its probe.
    std::unique_ptr<DriveMount> mount(new DriveMount());
    mount->child_ = std::move(*child);
    mount->job_ = std::move(*job);
    mount->cache_root_ = cache_root;
    mount->rc_addr_ = rc_addr;
    mount->rc_pass_ = SecretString(*password);
    mount->bridge_ = std::move(bridge);
    mount->letter_ = letter;
    mount->limits_ = limits;
    auto client = make_http_client(rc_client_settings(limits));
    if (!client) return std::unexpected(client.error());  // the job ends rclone
    mount->rc_client_ = std::move(*client);

    // A letter mount is checked at the letter's root, and a folder mount at the folder itself.
    if (auto ready = mount->wait_until_ready(letter != 0 ? drive_root(letter) : mount_path);
        !ready) {
        // rclone may be sending what the cache holds: it quits through rc, so its records are
        // written whole for the mount after the next sign-in.
        if (ready.error().kind() == ErrorKind::CredentialRefused)
            (void)mount->quit_leaving_pending();
        // Whatever the cause, nothing keeps running after a failed start: the child is ended, the
        // job closed and this mount's bridge share dropped.
        mount->kill_and_wait();
        return std::unexpected(ready.error());
    }
    return mount;
}

// Each pass checks the time limit, then whether rclone has ended, then whether rc and the mount
// both answer. The first readiness_first_for uses the shorter readiness_first_pause and the rest
// uses readiness_pause. The list probe's result is returned as it is, so a failed probe is not
// retried.
Result<void> DriveMount::wait_until_ready(const std::filesystem::path& mount_path) {
    const auto started = Clock::now();
    for (;;) {
        // Checked only here: a probe under way is never cut short.
        if (Clock::now() - started >= limits_.readiness_limit) return fail(texts::drive::TOO_SLOW);
        auto ended = exited();
        if (!ended) return std::unexpected(ended.error());
        if (*ended) return fail(texts::drive::NOT_STARTED);
        // Until rc answers and the file system shows, rclone is only not ready yet.
        if (disk_cache_stats() && mount_visible(mount_path)) return list_probe(limits_.probe_limit);
        std::this_thread::sleep_for(Clock::now() - started < limits_.readiness_first_for
                                        ? limits_.readiness_first_pause
                                        : limits_.readiness_pause);
    }
}

// kill_and_wait resets what it ends, so running it here again after start's failure path finds no
// child and no bridge.
DriveMount::~DriveMount() {
    kill_and_wait();
}

// Without a child, as after kill_and_wait, rclone counts as ended. Otherwise poll's optional exit
// code tells whether it has ended, and a present code is logged once.
Result<bool> DriveMount::exited() {
    if (!child_) return true;
    auto code = child_->poll();
    if (!code) return std::unexpected(code.error());
    if (*code) note_exit(**code);
    return code->has_value();
}

// Several callers can see the same exit, so exit_logged_ keeps it to one log line: Info for code
// 0, Warning for any other code.
void DriveMount::note_exit(long code) {
    if (exit_logged_) return;
    exit_logged_ = true;
    log_line(code == 0 ? LogLevel::Info : LogLevel::Warning, "mount",
             "rclone terminou com o código " + std::to_string(code));
}

// The child and the bridge are reset here, so a second call skips both. With rc_client_ reset,
// credential_refused and probe_lost_service send no more probes.
void DriveMount::kill_and_wait() {
    if (child_) {
        child_->terminate();
        if (auto code = child_->wait(); code) note_exit(*code);
        child_.reset();
    }
    job_.close();
    if (bridge_) {
        // Only the controller's thread holds shares, so the count is exact; a recovery mount
        // leaves the bridge to the mount that follows it.
        const bool last_share = bridge_.use_count() == 1;
        bridge_.reset();
        if (last_share) log_info("mount", "tradutor do Drive encerrado");
    }
    rc_client_.reset();
}

// A failed request is sent once more, on a new client, only if it failed before the client's total
// timeout ran out. With a 5 s limit, a failure after 1 s is retried, but one after 5 s is not. The
// new client replaces the caller's, so later calls use it too.
Result<std::unique_ptr<HttpResponse>> send_rc_request(std::unique_ptr<HttpClient>& client,
                                                      const HttpClientSettings& settings,
                                                      const HttpRequest& request) {
    const auto started = Clock::now();
    auto response = client->send(request);
    if (response) return response;
    if (settings.total_timeout && Clock::now() - started >= *settings.total_timeout)
        return fail(texts::drive::RC_UNANSWERED, response.error());
    auto fresh = make_http_client(settings);
    if (!fresh) return fail(texts::drive::RC_UNANSWERED, response.error());
    client = std::move(*fresh);
    auto again = client->send(request);
    if (!again) return fail(texts::drive::RC_UNANSWERED, again.error());
    return again;
}

// Every rc method here is posted with an empty JSON object as its body. A reply with a non-success
// status also becomes RC_UNANSWERED, with that status as its cause.
Result<std::unique_ptr<HttpResponse>> DriveMount::rc_call(std::string_view method) {
    static constexpr std::string_view EMPTY_OBJECT = "{}";
    HttpRequest request{
        .method = "POST",
        .url = "http://" + rc_addr_ + "/" + std::string(method),
        .headers = {{"Authorization", basic_authorization(rc_pass_.view())},
                    {"Content-Type", "application/json"}},
        .body = as_bytes(EMPTY_OBJECT),
    };
    auto response = send_rc_request(rc_client_, rc_client_settings(limits_), request);
    if (!response) return std::unexpected(response.error());
    if (!is_success_status((*response)->status))
        return fail(texts::drive::RC_UNANSWERED, status_error((*response)->status));
    return response;
}

// The body limit is 1 << 20, which is 1,048,576 bytes.
Result<DiskCache> DriveMount::disk_cache_stats() {
    auto response = rc_call("vfs/stats");
    if (!response) return std::unexpected(response.error());
    // A stats reply is a few hundred bytes; a megabyte is a broken rclone.
    auto body = read_body_up_to(**response, 1 << 20);
    if (!body) return std::unexpected(body.error());
    return read_disk_cache(as_text(*body));
}

UserError credential_refusal() {
    return UserError(ErrorKind::CredentialRefused, texts::drive::CREDENTIAL_REFUSED);
}

// Unlike rc_call, the probe carries its own total_timeout and is sent once, without the retry of
// send_rc_request. The body asks rclone to list only the folders at the root of "tarvo:".
Result<void> DriveMount::list_probe(std::chrono::milliseconds limit) {
    static constexpr std::string_view LIST_ROOT_FOLDERS =
        R"({"fs":"tarvo:","opt":{"dirsOnly":true},"remote":""})";
    HttpRequest request{
        .method = "POST",
        .url = "http://" + rc_addr_ + "/operations/list",
        .headers = {{"Authorization", basic_authorization(rc_pass_.view())},
                    {"Content-Type", "application/json"}},
        .body = as_bytes(LIST_ROOT_FOLDERS),
        .total_timeout = limit,
    };
    // rclone answers once it has tried the bucket, retries included; one that does not answer
    // in time (a service that cannot be reached) is told in the same words. The transport's own
    // text, not the user's language, goes to the log.
    auto response = rc_client_->send(request);
    const bool listed = response && is_success_status((*response)->status);
    // The bridge saw why: a credential the bucket no longer takes is no connection problem.
    if (!listed && bridge_ && bridge_->credential_watch().refused())
        return std::unexpected(credential_refusal());
    // The credential check comes first, so a refused credential wins over a lost service when the
    // bridge reports both.
    if (!listed && bridge_ && bridge_->service_lost()) {
        if (!response)
            log_failure(LogLevel::Warning, "mount", "listagem da raiz", response.error());
        return std::unexpected(
            UserError(ErrorKind::ServiceUnreachable, texts::drive::FILES_UNREACHABLE));
    }
    if (!response) {
        log_warning("mount", "a listagem da raiz não respondeu: " + response.error().full_form());
        return fail(texts::drive::FILES_UNREACHABLE);
    }
    if (!is_success_status((*response)->status))
        return fail(texts::drive::FILES_UNREACHABLE, status_error((*response)->status));
    return {};
}

// The order of steps is: end check, stats, stats kept for failing_uploads, service probe, pending
// count. last_cache_ changes only when the stats are read successfully.
Result<std::string> DriveMount::status_text() {
    auto ended = exited();
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return fail(texts::drive::INTERRUPTED);
    auto cache = disk_cache_stats();
    if (!cache) {
        // rclone may have ended between the two looks: the user is told that, not the
        // transport error of a request to a process that is gone.
        auto now_ended = exited();
        if (now_ended && *now_ended) return fail(texts::drive::INTERRUPTED);
        return std::unexpected(cache.error());
    }
    last_cache_ = *cache;
    probe_lost_service();
    // rclone's counters (a file that failed waits for its retry); a sum past 64 bits would
    // only come from a broken reply.
    files_pending_ = 0;
    for (auto count : {cache->uploads_in_progress, cache->uploads_queued, cache->errored_files})
        files_pending_ = count > UINT64_MAX - files_pending_ ? UINT64_MAX : files_pending_ + count;
    return drive_status_line(letter_, *cache, bridge_ && bridge_->service_lost());
}

// This relies on last_cache_ from the latest status_text. When that showed an idle cache, the list
// is empty without asking rc.
Result<std::vector<FailingUpload>> DriveMount::failing_uploads() {
    if (last_cache_.idle()) return std::vector<FailingUpload>{};
    auto response = rc_call("vfs/queue");
    if (!response) return std::unexpected(response.error());
    // One line per file waiting; a queue of many thousands still fits.
    auto body = read_body_up_to(**response, 16 << 20);
    if (!body) return std::unexpected(body.error());
    auto queue = read_upload_queue(as_text(*body));
    if (!queue) return std::unexpected(queue.error());
    std::vector<FailingUpload> failing;
    for (const auto& item : *queue) {
        if (!item.keeps_failing()) continue;
        // The reason shown is the bridge's last recorded failure for that file name. Without one,
        // or without a bridge, UNKNOWN_UPLOAD_FAILURE is shown.
        auto failure = bridge_ ? bridge_->upload_failures().last(item.name) : std::nullopt;
        failing.push_back(
            {item.name, failure ? failure_reason(*failure) : texts::drive::UNKNOWN_UPLOAD_FAILURE});
    }
    return failing;
}

// Turns the bridge's conflict notices into texts for the user; without a bridge the list is empty.
std::vector<std::string> DriveMount::take_notices() {
    std::vector<std::string> texts;
    if (!bridge_) return texts;
    for (const auto& notice : bridge_->take_conflict_notices())
        texts.push_back(notice_text(notice));
    return texts;
}

// This probes only while the bridge reports the service lost, and at most once per
// service_probe_every. The first call probes at once because no earlier time is recorded.
void DriveMount::probe_lost_service() {
    if (!bridge_ || !bridge_->service_lost() || !rc_client_) return;
    const auto now = Clock::now();
    if (last_service_probe_ && now - *last_service_probe_ < limits_.service_probe_every) return;
    last_service_probe_ = now;
    // Its outcome reaches the status through the bridge: any answer of the bucket says it is back.
    (void)list_probe(limits_.service_probe_limit);
}

// This probes only when the watch asks for a root listing, an rc client exists, rclone is known to
// be running and credential_probe_every has passed. A failed exit check counts as not running. The
// answer is always the watch's flag, read after any probe.
bool DriveMount::credential_refused() {
    if (!bridge_) return false;
    const CredentialWatch& watch = bridge_->credential_watch();
    if (watch.wants_root_listing() && rc_client_) {
        const auto now = Clock::now();
        auto running = exited();
        if ((!last_credential_probe_ ||
             now - *last_credential_probe_ >= limits_.credential_probe_every) &&
            running && !*running) {
            last_credential_probe_ = now;
            // Its outcome reaches the watch through the bridge.
            (void)list_probe(limits_.credential_probe_limit);
        }
    }
    return watch.refused();
}

// This runs after rclone has ended and checks the records left on disk. Pending files set
// refused_for_pending_ and fail with the text the caller gives.
Result<void> DriveMount::finished_clean(const char* dirty_text) {
    auto dirty = inspect_cache(cache_root_);
    if (!dirty) return std::unexpected(dirty.error());
    if (*dirty) {
        refused_for_pending_ = true;
        return fail(dirty_text);
    }
    return {};
}

// refused_for_pending_ is cleared first, so it reflects only this call.
Result<void> DriveMount::stop() {
    refused_for_pending_ = false;
    auto ended = exited();
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return finished_clean(texts::drive::PENDING_AFTER_EXIT);

    // Every check comes before the quit request, so a refusal leaves the drive usable.
    auto cache = disk_cache_stats();
    if (!cache) return std::unexpected(cache.error());
    // A cache that is not idle counts as pending without scanning the disk. Only an idle cache
    // with no dirty record lets the quit request go out.
    auto pending = cache->idle() ? dirty_entries_pending(cache_root_) : Result<bool>(true);
    if (!pending) return std::unexpected(pending.error());
    if (*pending) {
        refused_for_pending_ = true;
        return fail(texts::drive::FILES_STILL_OPEN);
    }
    if (auto quit = rc_call("core/quit"); !quit) return std::unexpected(quit.error());

    const auto asked = Clock::now();
    for (;;) {
        auto now_ended = exited();
        if (!now_ended) return std::unexpected(now_ended.error());
        if (*now_ended) return finished_clean(texts::drive::PENDING_AFTER_STOP);
        // After stop_limit rclone may still be running, and the caller is told it is still
        // stopping.
        if (Clock::now() - asked >= limits_.stop_limit) return fail(texts::drive::STILL_STOPPING);
        std::this_thread::sleep_for(limits_.stop_pause);
    }
}

// Unlike stop, this checks nothing that waits for upload before quitting. A child that has already
// ended counts as success, and the wait is bounded by session_end_limit.
Result<void> DriveMount::quit_leaving_pending() {
    auto ended = exited();
    if (!ended) return std::unexpected(ended.error());
    if (*ended) return {};
    if (auto quit = rc_call("core/quit"); !quit) return std::unexpected(quit.error());
    const auto asked = Clock::now();
    for (;;) {
        auto now_ended = exited();
        if (!now_ended) return std::unexpected(now_ended.error());
        if (*now_ended) return {};
        if (Clock::now() - asked >= limits_.session_end_limit)
            return fail(texts::drive::STOP_TOO_SLOW);
        std::this_thread::sleep_for(limits_.stop_pause);
    }
}

// Walks vfsMeta recursively and reads each non-folder entry as a strict JSON record with a boolean
// "Dirty". Every record is read even after a dirty one is found, so an unreadable record still
// fails with PENDING_CHECK_FAILED. A folder whose listing holds no value adds nothing, so a
// missing vfsMeta gives false.
Result<bool> dirty_entries_pending(const std::filesystem::path& cache_root) {
    bool dirty = false;
    // Links are read like files here: this scan only asks whether anything waits for upload.
    auto scan = [&](auto& self, const std::filesystem::path& folder) -> Result<void> {
        auto entries = list_folder(folder);
        if (!entries) return std::unexpected(entries.error());
        if (!*entries) return {};
        for (const auto& entry : **entries) {
            const auto path = folder / entry.name;
            // A folder that is a link is not descended; it falls through and is read as a record.
            if (entry.is_folder && !entry.is_link) {
                if (auto inner = self(self, path); !inner) return inner;
                continue;
            }
            auto content = read_file_if_present(path);
            if (!content) return std::unexpected(content.error());
            if (!*content) continue;  // gone since the listing
            auto record = parse_json_strict(as_text(**content));
            Result<bool> flag = record ? json_bool(*record, "Dirty")
                                       : Result<bool>(std::unexpected(record.error()));
            if (!flag) return fail(texts::drive::PENDING_CHECK_FAILED, flag.error());
            dirty = dirty || *flag;
        }
        return {};
    };
    if (auto walked = scan(scan, cache_root / "vfsMeta"); !walked)
        return std::unexpected(walked.error());
    return dirty;
}

}  // namespace tarvo
