#pragma once
// The launch-event client: each event is posted to the operator's event service on a detached
// thread of its own, with a signed token header and a JSON body built from the event's section of
// downinfo.ini. Nothing waits for it, nothing is retried and the answer is not examined.
#include <cstdint>
#include <map>
#include <string>

// Where and as whom events are sent. The defaults are the values the launcher ships with.
struct LaunchEventSettings {
    std::string endpoint = "http://event.vantaris.example/mobile/event";  // plain HTTP
    std::string appKey = "5d2c8e4f1a9b7036c4e1f8a2d6b0937e";                 // sent in every token
    std::string secret = "B8F14C6E2A907D35E1C84F6A09B2D7E3";                 // signs the token; never sent
    std::uint32_t connectTimeoutMs = 8000;  // each of the three connect attempts
};

// The settings every event reads; a copy is taken when an event starts.
void SetLaunchEventSettings(const LaunchEventSettings& settings);
LaunchEventSettings GetLaunchEventSettings();

// The event name of a kind (1 "Downloaded" ... 14 "303"); empty outside 1..14.
std::string EventIdName(int type);

// The token: {"AppKey":..,"Sign":..,"TimeStamp":..} in the compact form ending in a line feed. Sign is
// characters 7..12 of the upper-case MD5 of key + time stamp + secret.
std::string BuildEventToken(const LaunchEventSettings& settings, std::int64_t timeStamp);

// The values of one event: member name -> value.
using EventValueMap = std::map<std::string, std::wstring>;

// The body {"DeviceID":..,"EventID":..,"EventValue":{..}} in the compact form ending in a line feed;
// empty values are left out. Empty text for a null map.
std::string WriteEventJson(int type, const EventValueMap* values);

// Replaces each empty section value by its default: "0%", "0%", "00:00:00", "0", "0".
void ApplyEventDefaults(std::wstring* downloaded, std::wstring* mirelExtracted, std::wstring* time,
                        std::wstring* averageSpeed, std::wstring* version);

// The body of one event: the kind's section of downinfo.ini with defaults, the channel id and the
// OS name (each left out when empty). Empty when it would not fit 8,192 bytes.
std::string BuildEventBody(int type, const std::string& channelId, const std::string& osName);

// Posts one event. False only when the endpoint cannot be split; true otherwise, also when nothing
// could be sent.
bool PostLaunchEvent(const LaunchEventSettings& settings, const std::string& headerLine, const std::string& body);

// What an event thread needs, owned by that thread: the kind and the facts of the machine that every
// event carries (the task's channel id and OS name).
struct LaunchEventArg {
    int type = 0;
    std::string channelId;
    std::string osName;
};

// Builds the token and the body of one event and posts it on the calling thread. 0 for a null
// argument, else 1.
int SendLaunchEvent(LaunchEventArg* arg);

// Builds the event now (token, and the body from the kind's section as it stands) and posts it on a
// detached thread that owns what it sends. False when no thread started.
bool StartLaunchEvent(const LaunchEventArg& arg);

// The name of the operating system as the event service knows it ("Windows_10" and the like); empty
// here, where none of those systems runs, so events carry no "os".
std::string GetOsName();
