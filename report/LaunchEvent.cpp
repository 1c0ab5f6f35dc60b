/*
 * Builds and posts launch events: each reads its kind's section of downinfo.ini, turns it into a
 * compact JSON body with the device id, and posts it with a signed token header to the configured
 * endpoint. Settings live in a process-wide copy behind a mutex, and Prepare takes a snapshot of
 * them, so a later SetLaunchEventSettings does not change an event already prepared.
 * SendLaunchEvent prepares and posts on the calling thread; StartLaunchEvent prepares on the
 * calling thread and posts on a detached thread. An exit hook registered on the first start waits
 * up to three seconds for those threads.
 */
#include "report/LaunchEvent.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "common/Md5.h"
#include "download/RawHttp.h"
#include "platform/CodePage.h"
#include "report/DownInfo.h"

namespace {

constexpr std::size_t kBodyBuffer = 8192;
constexpr int kConnectAttempts = 3;

// Kept for the whole process: detached event threads may read them until the very end.
std::mutex& SettingsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
LaunchEventSettings& Settings() {
    static auto* settings = new LaunchEventSettings;
    return *settings;
}

// Indexed by kind minus one, like the section names: kind 5 sends "LaunchDler" and kind 12 sends
// "301".
const char* const kEventIds[] = {"Downloaded", "Install", "Quit",     "Play",       "LaunchDler",
                                 "Pause",      "Continue", "Ready2Play", "Md5Check", "Decompress",
                                 "Error",      "301",      "302",      "303"};

// The JSON writer's compact form, as the old fast writer wrote it: no blanks, a final line feed,
// 8-bit text left as it is.
std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

void DefaultIfEmpty(std::wstring* value, const wchar_t* fallback) {
    if (value->empty()) *value = fallback;
}

}  // namespace

void SetLaunchEventSettings(const LaunchEventSettings& settings) {
    std::lock_guard<std::mutex> hold(SettingsLock());
    Settings() = settings;
}

LaunchEventSettings GetLaunchEventSettings() {
    std::lock_guard<std::mutex> hold(SettingsLock());
    return Settings();
}

std::string EventIdName(int type) {
    if (type < kEventDownloaded || type > kEventPlayTimeOut) return {};
    return kEventIds[type - 1];
}

std::string BuildEventToken(const LaunchEventSettings& settings, std::int64_t timeStamp) {
    const std::string stamp = std::to_string(timeStamp);
    char digest[33];
    // The MD5 hex of appKey, stamp and secret joined with nothing between them; digest holds the
    // 32 digits and the NUL.
    MD5HexString((settings.appKey + stamp + settings.secret).c_str(), digest);
    Json::Value token(Json::objectValue);
    token["AppKey"] = settings.appKey;
    token["TimeStamp"] = stamp;
    // Sign is the six digits at indexes 7 through 12 of the digest.
    token["Sign"] = std::string(digest + 7, 6);
    return CompactJson(token);
}

std::string WriteEventJson(int type, const EventValueMap* values) {
    if (!values) return {};
    Json::Value eventValue(Json::objectValue);
    for (const auto& [name, value] : *values) {
        const std::string text = platform::WideToAnsi(value);
        // Each value is converted to 8-bit text, and any that comes out empty is left out of
        // EventValue, so an empty os or CDN sends no key.
        if (!text.empty()) eventValue[name] = text;
    }
    char deviceId[33];
    GetMachineId(deviceId);
    Json::Value body(Json::objectValue);
    body["EventValue"] = eventValue;
    body["DeviceID"] = std::string(deviceId);
    // EventID is empty for a kind outside 1..14.
    body["EventID"] = EventIdName(type);
    return CompactJson(body);
}

void ApplyEventDefaults(std::wstring* downloaded, std::wstring* mirelExtracted, std::wstring* time,
                        std::wstring* averageSpeed, std::wstring* version) {
    DefaultIfEmpty(downloaded, L"0%");
    DefaultIfEmpty(mirelExtracted, L"0%");
    DefaultIfEmpty(time, L"00:00:00");
    DefaultIfEmpty(averageSpeed, L"0");
    DefaultIfEmpty(version, L"0");
}

std::string BuildEventBody(int type, const std::string& channelId, const std::string& osName) {
    std::wstring version, downloaded, mirelExtracted, averageSpeed, time, errorType, cdn;
    ReadDownInfoSection(type, &version, &downloaded, &mirelExtracted, &averageSpeed, &time, &errorType, &cdn);
    // Kinds other than 11 read no ErrorType, so it stays empty and becomes "0", but only kind 11
    // puts it into the body.
    DefaultIfEmpty(&errorType, L"0");
    ApplyEventDefaults(&downloaded, &mirelExtracted, &time, &averageSpeed, &version);
    EventValueMap values;
    if (type == kEventError) values["errortype"] = errorType;
    values["channelid"] = platform::AnsiToWide(channelId);
    values["version"] = version;
    values["downloaded"] = downloaded;
    values["mirelextracted"] = mirelExtracted;
    values["averagespeed"] = averageSpeed;
    values["time"] = time;
    values["os"] = platform::AnsiToWide(osName);
    if (type == kEventDownloaded) values["CDN"] = cdn;
    std::string body = WriteEventJson(type, &values);
    // A body of 8192 bytes or more is dropped, and the event is posted with an empty body.
    if (body.size() >= kBodyBuffer) body.clear();
    return body;
}

bool PostLaunchEvent(const LaunchEventSettings& settings, const std::string& headerLine, const std::string& body) {
    char host[kUrlBufferSize];
    char path[kUrlBufferSize];
    int port = 80;
    // A URL that cannot be split is the only case that returns false; port starts at 80 and is
    // handed to SplitUrl.
    if (SplitUrl(settings.endpoint.c_str(), host, &port, path) == -1) return false;
    const NnFlag neverStop{0};
    platform::SocketHandle raw = platform::INVALID_SOCKET;
    // A connection that fails after its attempts still returns true, and so does the post below,
    // whose result is not read.
    if (ConnWithTime(&raw, settings.connectTimeoutMs, kConnectAttempts, host, static_cast<std::uint16_t>(port),
                     &neverStop) != 0)
        return true;
    platform::Socket socket(raw);
    HttpPostJson(&raw, host, path, body.c_str(), headerLine.c_str());
    return true;
}

namespace {

// A prepared event: everything it sends, built when it was started.
struct PreparedEvent {
    LaunchEventSettings settings;
    std::string header;
    std::string body;
};

PreparedEvent Prepare(const LaunchEventArg& arg) {
    PreparedEvent event{GetLaunchEventSettings(), {}, {}};
    // The token's time stamp is the current time in whole seconds.
    event.header = "_KP_TOKEN_: " + BuildEventToken(event.settings, static_cast<std::int64_t>(std::time(nullptr)));
    event.body = BuildEventBody(arg.type, arg.channelId, arg.osName);
    return event;
}

// Event threads still posting. At the program's normal exit they get a moment to finish before the
// process-wide objects they use (sockets, clock) are torn down.
struct InFlight {
    std::mutex lock;
    std::condition_variable done;
    int count = 0;
};
InFlight& Flights() {
    static auto* flights = new InFlight;
    return *flights;
}
constexpr auto kExitGrace = std::chrono::seconds(3);

void WaitForEventsAtExit() {
    InFlight& flights = Flights();
    std::unique_lock<std::mutex> lock(flights.lock);
    // Returns once the count reaches zero, or after three seconds with threads still running.
    flights.done.wait_for(lock, kExitGrace, [&] { return flights.count == 0; });
}

void EventFinished() {
    InFlight& flights = Flights();
    std::lock_guard<std::mutex> hold(flights.lock);
    // Each started event decrements once, either when its thread ends or when its thread could not
    // be made.
    --flights.count;
    flights.done.notify_all();
}

}  // namespace

int SendLaunchEvent(LaunchEventArg* arg) {
    // Null gives 0; anything else gives 1, whatever the post did.
    if (!arg) return 0;
    const PreparedEvent event = Prepare(*arg);
    PostLaunchEvent(event.settings, event.header, event.body);
    return 1;
}

bool StartLaunchEvent(const LaunchEventArg& arg) {
    static std::once_flag registered;
    // The exit hook is registered once, on the first start; events sent only through
    // SendLaunchEvent never register it.
    std::call_once(registered, [] { std::atexit(WaitForEventsAtExit); });
    // The body is read from downinfo.ini now, right after its writer wrote the section; the thread
    // only posts it.
    auto event = std::make_unique<PreparedEvent>(Prepare(arg));
    {
        std::lock_guard<std::mutex> hold(Flights().lock);
        // Counted before the thread exists, so the exit wait also covers a thread that has not
        // begun to run.
        ++Flights().count;
    }
    try {
        std::thread([event = std::move(event)] {
            PostLaunchEvent(event->settings, event->header, event->body);
            EventFinished();
        }).detach();
        return true;
    } catch (const std::exception&) {
        // The thread could not be made: the count taken above is given back and nothing is posted.
        EventFinished();
        return false;
    }
}

std::string GetOsName() { return {}; }
