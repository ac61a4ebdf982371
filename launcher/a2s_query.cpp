#include "launcher/a2s_query.h"

namespace norvane::launcher {

namespace {

QueryResult offline(std::string problem) {
  QueryResult r;
  r.problem = std::move(problem);
  return r;
}

}  // namespace

QueryResult queryInfo(DatagramLink& link, int timeoutMs, int maxChallenges) {
  const int64_t start = link.nowMs();
  const int64_t deadline = start + timeoutMs;
  int challenges = 0;

  std::vector<uint8_t> request = buildInfoRequest();
  int64_t sentAt = link.nowMs();
  if (!link.send(request)) return offline("request not sent");

  std::vector<uint8_t> datagram;
  for (;;) {
    int64_t left = deadline - link.nowMs();
    if (left <= 0) return offline("no answer in time");
    switch (link.receive(static_cast<int>(left), datagram)) {
      case DatagramLink::Wait::Timeout:
        return offline("no answer in time");
      case DatagramLink::Wait::Error:
        return offline("receive failed");
      case DatagramLink::Wait::Datagram:
        break;
    }
    int64_t receivedAt = link.nowMs();
    Reply reply = parseInfoReply(datagram);
    switch (reply.kind) {
      case ReplyKind::Malformed:
        return offline(reply.problem);
      case ReplyKind::Challenge:
        if (++challenges > maxChallenges) return offline("too many challenges");
        request = buildInfoRequest(reply.challenge);
        sentAt = link.nowMs();
        if (!link.send(request)) return offline("request not sent");
        continue;
      case ReplyKind::Info: {
        QueryResult r;
        r.online = true;
        r.info = std::move(reply.info);
        r.pingMs = static_cast<int>(receivedAt - sentAt);
        if (r.pingMs < 0) r.pingMs = 0;
        return r;
      }
    }
  }
}

}  // namespace norvane::launcher
