// A relay on loopback for unit tests of the client and of verbs: it answers
// the requests it reads, in order, with scripted raw HTTP responses.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

// A relay on 127.0.0.1 that answers the requests it reads, in order, with
// the given raw responses, then closes the connection.
class ScriptedRelay {
  public:
    // Port 0 lets the system choose a free port, which getsockname reads back into port_ for
    // url(). The thread starts last, when the members it uses are set; if the setup fails, the
    // test is marked failed and no thread runs.
    explicit ScriptedRelay(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener_, raw, length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, raw, &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down releases a thread waiting in accept on Linux. It is closed after
    // the join, so that its number cannot be reused while serve() still holds it. A thread waiting
    // in read is not released this way: the client must close its connection first.
    ~ScriptedRelay() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }
    // The bodies of the requests read so far, in order.
    std::vector<std::string> bodies() const {
        // The copy is made under the lock because serve() may be appending at the same time.
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

    static std::string answer(int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

  private:
    // Reads one request (head and Content-Length body) from `fd`; its body
    // goes to `body`.
    static bool read_request(int fd, std::string& buffer, std::string& body_text) {
        auto fill = [&] {
            char chunk[4096];
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        };
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return false;
        std::string head = buffer.substr(0, end);
        // Just this copy of the head is lower-cased, so the header name matches in any case and
        // the body stays as sent.
        std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
        std::size_t body = 0;
        if (std::size_t at = head.find("content-length:"); at != std::string::npos)
            body = std::stoul(head.substr(at + 15));
        // With the blank line found at 100 and a length of 20, the request ends at 100 + 4 + 20 =
        // 124 bytes. What follows stays in the buffer for the next call.
        while (buffer.size() < end + 4 + body)
            if (!fill()) return false;
        body_text = buffer.substr(end + 4, body);
        buffer.erase(0, end + 4 + body);
        return true;
    }

    void serve() {
        std::size_t next = 0;
        // next runs on across connections, so a client may use one connection or several and still
        // meet the answers in order.
        while (next < answers_.size()) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::string buffer;
            std::string body;
            for (; next < answers_.size() && read_request(fd, buffer, body); ++next) {
                {
                    // Body and count are recorded before the answer is sent, so a client that has
                    // its answer finds its request in bodies() and requests().
                    std::lock_guard<std::mutex> lock(mutex_);
                    bodies_.push_back(body);
                }
                ++requests_;
                const std::string& answer = answers_[next];
                // A failed or short write leaves the loop without advancing next, so the next
                // connection is given the same answer again, though the request has been counted.
                if (::write(fd, answer.data(), answer.size()) !=
                    static_cast<ssize_t>(answer.size()))
                    break;
            }
            ::close(fd);
        }
    }

    std::vector<std::string> answers_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

}  // namespace korvel::testing
