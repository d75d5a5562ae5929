// The station's web page from outside: its API against the program's socket and the tool, the
// live event stream, what it refuses, its password, the tool's refusals of unsafe settings,
// and a stream that is never read.
#include <sys/stat.h>

#include <ctime>
#include <set>

#include "web_fixture.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string IsoMinutesFromNow(int minutes) {
  const std::time_t at = std::time(nullptr) + minutes * 60;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text;
}

std::set<std::string> Members(const json& object) {
  std::set<std::string> names;
  for (const auto& [name, value] : object.items()) names.insert(name);
  return names;
}

}  // namespace

TEST_F(WebPageTest, ApiAnswersAsTheProgramsSocketAndTheToolDo) {
  ServeWeb("600:1\r\n");
  const int fd = OpenPort("COM5");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Ask(fd, "M1\r", kValue1), kValue1);
  ASSERT_TRUE(WaitFor([&] {
    const json s = Status();
    return s.is_object() && s["values"]["history"]["written"] == 1;
  })) << Err();
  // The status as the socket gives it, the holder of the port included.
  json page;
  ASSERT_TRUE(WaitFor([&] {
    page = json::parse(HttpGet(web_, "/api/status").body, nullptr, false);
    return page.is_object() && page["ports"][0]["client"].is_object();
  }));
  json tool = Status();
  tool.erase("ok");  // the socket's answer says it succeeded
  EXPECT_EQ(Members(page), Members(tool));
  EXPECT_EQ(page["ports"][0]["client"]["pid"], tool["ports"][0]["client"]["pid"]);
  EXPECT_EQ(page["ports"][0]["client"]["commands"], 1);
  EXPECT_EQ(page["web"]["port"], web_);
  EXPECT_EQ(page["gauges"].size(), 8u);

  Shell(std::string(VELK_CONFIG_TOOL) + " --dir " + Path("") + " values --json >" +
        Path("values.json"));
  Shell(std::string(VELK_CONFIG_TOOL) + " --dir " + Path("") + " values --csv >" +
        Path("values.csv"));
  const json line = json::parse(Read("values.json"));
  const struct {
    std::string query;
    size_t events;
  } windows[] = {
      {"", 1},
      {"?since=" + IsoMinutesFromNow(-5), 1},
      {"?since=" + IsoMinutesFromNow(5), 0},
      {"?until=" + IsoMinutesFromNow(-5), 0},
      {"?gauge=1.1&limit=1", 1},
      {"?gauge=1.8", 0},
  };
  for (const auto& w : windows) {
    const HttpReply reply = HttpGet(web_, "/api/values" + w.query);
    ASSERT_EQ(reply.status, 200) << w.query << reply.body;
    const json events = json::parse(reply.body);
    ASSERT_EQ(events.size(), w.events) << w.query;
    if (w.events == 1) {
      EXPECT_EQ(events[0], line) << w.query;
    }
  }
  const HttpReply csv = HttpGet(web_, "/values.csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(csv.body, Read("values.csv"));
  const json log = json::parse(HttpGet(web_, "/api/log").body);
  EXPECT_TRUE(log["bytes"].is_number()) << log.dump();
  EXPECT_NE(log["lines"].dump().find("C: M1<13>"), std::string::npos) << log.dump();
  close(fd);
}

TEST_F(WebPageTest, LiveEventsArriveInOrderWithTheirFields) {
  ServeWeb();
  const int stream = Subscribe();
  ASSERT_GE(stream, 0);
  ASSERT_TRUE(WaitFor([&] { return Status()["web"]["live_views"] == 1; }));
  const int fd = OpenPort("COM5");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Ask(fd, "M1\r", kValue1), kValue1);
  EXPECT_EQ(Ask(fd, "M8\r", "80:+000002.5\r\n"), "80:+000002.5\r\n");
  EXPECT_EQ(Ask(fd, "M2\r", "20:NO VALUE\r\n"), "20:NO VALUE\r\n");
  const std::vector<json> events = Events(stream, 3, 20s);
  ASSERT_EQ(events.size(), 3u);
  const struct {
    const char* gauge;
    json number;
    const char* text;
    const char* status;
  } expected[] = {
      {"1.1", 1.234, "10:+0001.234\r\n", "valid"},
      {"1.8", 2.5, "80:+000002.5\r\n", "valid"},
      {"1.2", nullptr, "20:NO VALUE\r\n", "no_value"},
  };
  for (size_t i = 0; i < 3; ++i) {
    const json& e = events[i];
    EXPECT_EQ(e["seq"], i + 1);
    EXPECT_EQ(e["gauge"], expected[i].gauge);
    EXPECT_EQ(e["number"], expected[i].number);
    EXPECT_EQ(e["text"], expected[i].text);
    EXPECT_EQ(e["status"], expected[i].status);
    EXPECT_EQ(e["cause"], "request");
    EXPECT_EQ(e["port"], "COM5");
    EXPECT_EQ(e["slot"], 1);
    EXPECT_EQ(Members(e), (std::set<std::string>{"seq", "time", "station", "slot", "port", "client",
                                                 "gauge", "number", "text", "status", "cause",
                                                 "name", "unit", "usl", "ucl", "lcl", "lsl"}));
  }
  close(fd);
  close(stream);
}

TEST_F(WebPageTest, RefusesWhatThePageDoesNotServe) {
  ServeWeb();
  const std::string host = "Host: 127.0.0.1\r\n";
  const struct {
    const char* what;
    std::string request;
    std::set<int> statuses;
  } cases[] = {
      {"POST", "POST /api/status HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", {405}},
      {"PUT", "PUT / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", {405}},
      {"DELETE", "DELETE /api/status HTTP/1.1\r\n" + host + "\r\n", {405}},
      {"dot dot", "GET /../Velk_VCP.CFG HTTP/1.1\r\n" + host + "\r\n", {400}},
      {"encoded dot dot", "GET /%2e%2e/Velk_VCP.CFG HTTP/1.1\r\n" + host + "\r\n", {400}},
      {"encoded slash too",
       "GET /api/%2E%2E%2f%2E%2E%2fVelk_VCP.CFG HTTP/1.1\r\n" + host + "\r\n",
       {400}},
      {"a file of the folder", "GET /Velk_VCP.CFG HTTP/1.1\r\n" + host + "\r\n", {404}},
      {"an absolute path", "GET /etc/passwd HTTP/1.1\r\n" + host + "\r\n", {404}},
      {"a doubled slash", "GET //etc/passwd HTTP/1.1\r\n" + host + "\r\n", {400}},
      {"a backslash", "GET /..\\Velk_VCP.CFG HTTP/1.1\r\n" + host + "\r\n", {400}},
      {"an oversized request line",
       "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       {400, 413, 414, 431}},
      {"oversized headers",
       "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n",
       {400, 413, 431}},
      {"no HTTP at all", std::string("\x16\x03\x01\x02\x00 hello\r\n\r\n"), {400}},
      {"history off", "GET /api/values HTTP/1.1\r\n" + host + "\r\n", {409}},
      {"an unknown parameter", "GET /api/values?drop=1 HTTP/1.1\r\n" + host + "\r\n", {400}},
      {"a bad time", "GET /values.csv?since=yesterday HTTP/1.1\r\n" + host + "\r\n", {400}},
  };
  for (const auto& c : cases) {
    const HttpReply reply = SendHttp(web_, c.request);
    EXPECT_TRUE(c.statuses.count(reply.status)) << c.what << ": " << reply.status << reply.head;
    EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY") << c.what;
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_NE(reply.Header("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos)
        << c.what;
    EXPECT_NE(json::parse(reply.body, nullptr, false).value("error", ""), "") << c.what;
  }
  // What it serves carries the same headers; the page's script and styles are its own.
  for (const char* path : {"/", "/page.js", "/page.css", "/api/status"}) {
    const HttpReply reply = HttpGet(web_, path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.Header("Content-Security-Policy").rfind("default-src 'self'", 0), 0u) << path;
    EXPECT_EQ(reply.Header("X-Frame-Options"), "DENY") << path;
  }
  EXPECT_EQ(HttpGet(web_, "/", "", "HEAD").body, "");
  // The program serves on.
  const int fd = OpenPort("COM5");
  EXPECT_EQ(Ask(fd, "M1\r", kValue1), kValue1);
  close(fd);
}

TEST_F(WebPageTest, AsksForThePasswordOfItsFile) {
  Write("page.pw", "s3cret pass\nsecond line\n");
  ASSERT_EQ(chmod(Path("page.pw").c_str(), 0600), 0);
  ServeWeb("644:" + Path("page.pw") + "\r\n");
  const struct {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"no password", "", 401},
      {"a wrong one", "Authorization: Basic " + std::string("YW55OnNlY3JldA==") + "\r\n",
       401},  // any:secret
      {"the second line", "Authorization: Basic YW55OnNlY29uZCBsaW5l\r\n", 401},
      {"another scheme", "Authorization: Bearer czNjcmV0IHBhc3M=\r\n", 401},
      {"not base64", "Authorization: Basic !!!!\r\n", 401},
      {"the password, any user", "Authorization: Basic YW55OnMzY3JldCBwYXNz\r\n", 200},
      {"the password, no user", "Authorization: Basic OnMzY3JldCBwYXNz\r\n", 200},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/", "/api/status", "/api/events", "/api/log"}) {
      if (c.status == 200 && std::string(path) == "/api/events") continue;
      const HttpReply reply = HttpGet(web_, path, c.headers);
      EXPECT_EQ(reply.status, c.status) << c.what << " " << path;
      if (c.status == 401) {
        EXPECT_EQ(reply.Header("WWW-Authenticate").rfind("Basic ", 0), 0u) << c.what;
        EXPECT_EQ(reply.body.find("gauges"), std::string::npos) << c.what;
      }
    }
  }
}

TEST_F(WebPageTest, ToolAndProgramRefuseUnsafeSettings) {
  Write("Velk_VCP.CFG", FaultSettings());
  Write("private.pw", "pw\n");
  ASSERT_EQ(chmod(Path("private.pw").c_str(), 0600), 0);
  Write("open.pw", "pw\n");
  ASSERT_EQ(chmod(Path("open.pw").c_str(), 0644), 0);
  const std::string pw = " --password-file " + Path("private.pw");
  const struct {
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {"web 8080 --bind 0.0.0.0", 2, "needs an allow list of client networks"},
      {"web 8080 --bind 0.0.0.0 --allow 10.0.0.0/8" + pw, 2, "would cross the network readable"},
      {"web 8080 --password-file " + Path("open.pw"), 2, "chmod 600 (or 400) it first"},
      {"web 8080 --password-file nowhere.pw", 2, "no such file"},
      {"web 8080 --tls", 2, "TLS needs the station's certificate"},
      {"web 70000", 2, "not a TCP port"},
      {"web 8080 --bind example.org --allow 10.0.0.0/8", 2, "not an address"},
      {"web 8080 --allow 10.1.2.3/8", 2, ""},
      {"web off --bind 0.0.0.0", 2, "takes no options"},
      {"web 8080 --bind 0.0.0.0 --allow 10.0.0.0/8", 0, ""},
      {"web 8080" + pw, 0, ""},
      {"web off", 0, ""},
  };
  for (const auto& c : cases) {
    const std::string before = Read("Velk_VCP.CFG");
    Shell("rm -f " + Path("tool.out"));
    EXPECT_EQ(Tool(c.arguments), c.status) << c.arguments << ": " << Read("tool.out");
    EXPECT_NE(Read("tool.out").find(c.says), std::string::npos)
        << c.arguments << ": " << Read("tool.out");
    if (c.status != 0) {
      EXPECT_EQ(Read("Velk_VCP.CFG"), before) << c.arguments;
    }
  }
  // A file edited by hand gets the same checks: the program serves without the page and says
  // why.
  Write("Velk_VCP.CFG", FaultSettings() + "640:" + std::to_string(web_) + "\r\n641:0.0.0.0\r\n");
  const pid_t pid = Start();
  ASSERT_TRUE(WaitUntilServing()) << Err();
  EXPECT_NE(Err().find("settings file: web: listening on 0.0.0.0 needs an allow list"),
            std::string::npos)
      << Err();
  EXPECT_EQ(HttpGet(web_, "/").status, 0);
  EXPECT_EQ(Stop(pid), 0);
}

TEST_F(WebPageTest, SwitchedOnAndOffWhileTheProgramRuns) {
  Serve({""});
  EXPECT_EQ(HttpGet(web_, "/api/status").status, 0);
  EXPECT_EQ(Tool("web " + std::to_string(web_)), 0) << Read("tool.out");
  EXPECT_EQ(HttpGet(web_, "/api/status").status, 200);
  EXPECT_EQ(Status()["web"]["port"], web_);
  Shell("rm -f " + Path("status.txt"));
  Tool("status", "status.txt");
  EXPECT_NE(Read("status.txt").find("web page: http://127.0.0.1:" + std::to_string(web_) + "/"),
            std::string::npos)
      << Read("status.txt");
  Shell("rm -f " + Path("show.txt"));
  Tool("show", "show.txt");
  EXPECT_NE(Read("show.txt").find("web page: http://127.0.0.1:" + std::to_string(web_) + "/"),
            std::string::npos)
      << Read("show.txt");
  // A port another program holds is refused with the program's reason; the page stays.
  int taken = 0;
  const int holder = ListenLoopback(0, taken);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(Tool("web " + std::to_string(taken), "refused.out"), 3) << Read("refused.out");
  EXPECT_EQ(HttpGet(web_, "/api/status").status, 200);
  close(holder);
  EXPECT_EQ(Tool("web off"), 0) << Read("tool.out");
  EXPECT_EQ(HttpGet(web_, "/api/status").status, 0);
  EXPECT_TRUE(Status()["web"].is_null());
}

TEST_F(WebPageTest, AStreamNobodyReadsIsDroppedWhileThePortsAreAnsweredAtOnce) {
  ServeWeb();
  const int stream = Subscribe(4096);
  ASSERT_GE(stream, 0);
  ASSERT_TRUE(WaitFor([&] { return Status()["web"]["live_views"] == 1; }));
  const int fd = OpenPort("COM5");
  ASSERT_GE(fd, 0);
  // Values far beyond what the stream's queue and the sockets hold, asked many at a time.
  std::string batch;
  for (int i = 0; i < 500; ++i) batch += "M1\r";
  const std::string answers = [&] {
    std::string a;
    for (int i = 0; i < 500; ++i) a += kValue1;
    return a;
  }();
  bool dropped = false;
  for (int round = 0; round < 400 && !dropped; ++round) {
    ASSERT_EQ(Ask(fd, batch, answers.size()).size(), answers.size()) << round;
    if (round % 20 == 19) dropped = Status()["web"]["dropped_views"] == 1;
  }
  EXPECT_TRUE(dropped || WaitFor([&] { return Status()["web"]["dropped_views"] == 1; }));
  // A client's request is answered as at once as before.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(fd, "M1\r", kValue1), kValue1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  // The page goes on serving others.
  EXPECT_EQ(HttpGet(web_, "/api/status").status, 200);
  close(fd);
  close(stream);
}

TEST_F(WebPageTest, OverTlsOnlyClientsOfTheStationsCaGetInAndThePasswordStillCounts) {
  Shell("mkdir -p " + Path("tls"));
  ASSERT_EQ(Shell("sh " VELK_TLS_CERTIFICATES " " + Path("tls") + " >" + Path("tls.out") + " 2>&1"),
            0)
      << Read("tls.out");
  Write("page.pw", "over tls\n");
  ASSERT_EQ(chmod(Path("page.pw").c_str(), 0600), 0);
  const std::string tls = Path("tls/");
  ServeWeb("631:" + tls + "station.pem\r\n632:" + tls + "station.key\r\n633:" + tls +
           "ca.pem\r\n643:1\r\n644:" + Path("page.pw") + "\r\n");
  const auto fetch = [&](const std::string& client, const std::string& authorization) {
    std::string script =
        "import ssl, sys, urllib.request, urllib.error\n"
        "ctx = ssl.create_default_context(cafile='" +
        tls + "ca.pem')\n";
    if (!client.empty()) {
      script += "ctx.load_cert_chain('" + tls + client + ".pem', '" + tls + client + ".key')\n";
    }
    script += "request = urllib.request.Request('https://127.0.0.1:" + std::to_string(web_) +
              "/api/status')\n";
    if (!authorization.empty()) {
      script += "request.add_header('Authorization', '" + authorization + "')\n";
    }
    script +=
        "try:\n"
        "    print(urllib.request.urlopen(request, context=ctx, timeout=20).status)\n"
        "except urllib.error.HTTPError as e:\n"
        "    print(e.code)\n"
        "except Exception as e:\n"
        "    print('refused')\n";
    Write("fetch.py", script);
    Shell("/usr/bin/python3 " + Path("fetch.py") + " >" + Path("fetch.out") + " 2>&1");
    std::string out = Read("fetch.out");
    return out.substr(0, out.find('\n'));
  };
  const std::string password = "Basic dXNlcjpvdmVyIHRscw==";  // user:over tls
  const struct {
    const char* what;
    std::string client, authorization, answer;
  } cases[] = {
      {"alice with the password", "alice", password, "200"},
      {"alice without it", "alice", "", "401"},
      {"no certificate", "", password, "refused"},
      {"a certificate of another CA", "mallory", password, "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch(c.client, c.authorization), c.answer) << c.what;
  // Plain HTTP on the TLS port gets nothing.
  EXPECT_EQ(HttpGet(web_, "/api/status").status, 0);
}

TEST_F(WebPageTest, ThePageSpeaksTheProgramsLanguage) {
  const struct {
    const char* key;
    const char* lang;
  } cases[] = {{"10:1", "lang=\"en\""}, {"10:2", "lang=\"de\""}, {"10:3", "lang=\"fr\""}};
  for (const auto& c : cases) {
    // A port looked for just before each run: one found once may be taken by another
    // program's connection between the runs.
    const int web = FreePort();
    Write("Velk_VCP.CFG", FaultSettings() + c.key + "\r\n640:" + std::to_string(web) + "\r\n");
    // A run of its own each: the next one's output is not the last one's.
    const std::string tag = std::string("run") + c.lang[6];
    const pid_t pid = Start(Options{}, tag);
    ASSERT_TRUE(WaitUntilServing(tag)) << Err(tag);
    const HttpReply page = HttpGet(web, "/");
    EXPECT_EQ(page.status, 200) << c.key << Err(tag);
    EXPECT_NE(page.body.find(std::string("<html ") + c.lang + ">"), std::string::npos)
        << c.key << page.body.substr(0, 200);
    EXPECT_EQ(Stop(pid), 0) << c.key;
  }
}
