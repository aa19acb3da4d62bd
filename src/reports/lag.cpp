/*
 * Builds one lag report from the player's comment, two log tails, a system sample and connect
 * timings, then posts it. send_lag_report first checks the interval kept in last_lag_report, then
 * runs the blocking sample on a pool thread while measure times the connects, and joins both
 * before filling in the report. Only a 2xx answer starts a new interval.
 */
#include "reports/lag.hpp"

#include <asio/post.hpp>
#include <memory>

#include "base/json.hpp"
#include "base/text.hpp"
#include "core/connect_timing.hpp"
#include "core/endpoints.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/net_error.hpp"
#include "core/runtime.hpp"
#include "platform/sysinfo.hpp"
#include "reports/answer.hpp"
#include "reports/ping.hpp"
#include "reports/sampling.hpp"

namespace zev::reports {

namespace {

constexpr net::ConnectSampling kLagSampling{6, std::chrono::milliseconds(300), net::connect_bound};

// All three stay empty when there was no target, which differs from a measurement with zero
// failures.
struct PingFields {
  std::optional<uint64_t> min, max, failures;
};

// Without any sample list, every planned connect counts as failed and no times are given.
// Otherwise samples of 40, none and 35 give min 35, max 40 and one failure.
asio::awaitable<PingFields> measure(Env& env, const LagRequest& req) {
  if (!req.target) co_return PingFields{};
  auto samples = co_await net::sample_host_connects(env.runtime.blocking(), env.clock, req.target->host,
                                                    req.target->port, kLagSampling, net::lookup_bound, req.lookup);
  if (!samples) co_return PingFields{std::nullopt, std::nullopt, kLagSampling.samples};
  PingFields f{std::nullopt, std::nullopt, 0};
  for (const auto& s : *samples) {
    if (!s) {
      ++*f.failures;
      continue;
    }
    f.min = f.min ? std::min(*f.min, *s) : *s;
    f.max = f.max ? std::max(*f.max, *s) : *s;
  }
  co_return f;
}

// The sampling blocks a pool thread for its 1.5 s while the connects run.
struct SamplingJob {
  std::optional<LagSample> sample;
  std::optional<std::string> failure;
  // The pool thread writes the two fields above before arriving here, so they may be read only
  // after waiting on it.
  JoinLatch done{1};
};

}  // namespace

// Lives in memory only, so a restart forgets the last report.
std::atomic<uint64_t>& last_lag_report() {
  static std::atomic<uint64_t> t{0};
  return t;
}

std::string lag_report_to_json(const LagReport& r) {
  json::Writer w;
  w.begin_object()
      .field("id", r.id)
      .field("conta", r.conta)
      .field("versao", r.versao)
      .field("jogoAberto", r.jogoAberto)
      .field("pingMin", r.pingMin)
      .field("pingMax", r.pingMax)
      .field("pingFalhas", r.pingFalhas)
      .field("comentario", r.comentario)
      .field("sistema", r.sistema)
      .field("processos", r.processos)
      .field("logAtual", r.logAtual)
      .field("logAnterior", r.logAnterior)
      .end_object();
  return w.take();
}

std::string lag_result_to_json(const LagResult& r) {
  json::Writer w;
  w.begin_object().field("relato", r.relato).field("temLog", r.temLog).field("jogoAberto", r.jogoAberto).end_object();
  return w.take();
}

// Invalid UTF-8 is replaced first, then control characters except LF are dropped without counting.
// Trimming comes after the cap, so leading spaces use up part of the limit.
std::optional<std::string> clean_comment(std::string_view comment) {
  std::string valid = text::lossy_utf8(comment);
  std::string kept;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < valid.size() && count < kCommentMaxChars) {
    std::size_t start = i;
    char32_t c = text::next_code_point(valid, i);
    if (c == '\n' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))) {
      kept.append(valid, start, i - start);
      ++count;
    }
  }
  std::string_view t = text::trim(kept);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The error's detail is the number of seconds left: 10 seconds after a report it is kLagInterval -
// 10. A stored time later than now does not block, so a clock set back cannot lock the player out.
Status lag_rate_limit(uint64_t now) {
  uint64_t last = last_lag_report().load();
  if (last <= now && now < last + kLagInterval) return fail(err::lag_wait, std::to_string(last + kLagInterval - now));
  return {};
}

asio::awaitable<Result<LagResult>> send_lag_report(Env& env, LagRequest req) {
  if (auto limit = lag_rate_limit(env.clock.unix_now()); !limit) co_return std::unexpected(limit.error());
  auto id = install_id(env);
  if (!id) co_return std::unexpected(AppError::make(err::io, "id"));

  LagReport report;
  report.id = std::move(*id);
  report.conta = req.conta;
  report.versao = std::string(kVersion);
  report.comentario = clean_comment(req.comentario);
  report.logAtual = read_log_tail(env.root / "log" / "desempenho.log");
  report.logAnterior = read_log_tail(launcher_dir(env.root) / "desempenho-anterior.log");

  // Shared with the posted task, so the job outlives this coroutine's frame if that goes first.
  auto job = std::make_shared<SamplingJob>();
  Clock* clock = &env.clock;
  asio::post(env.runtime.blocking(), [job, clock] {
    // Each path must reach arrive(), or the wait below would never resume; exceptions are
    // therefore turned into text here.
    try {
      job->sample = sample_lag_data(platform::SystemReader(), *clock);
    } catch (const std::exception& e) {
      job->failure = e.what();
    } catch (...) {
      job->failure = "sampling failed";
    }
    job->done.arrive();
  });
  // Runs alongside the sampling, so the two waits overlap instead of adding up.
  PingFields ping = co_await measure(env, req);
  co_await job->done.wait();
  if (job->failure) co_return std::unexpected(io_error_text(*job->failure));

  report.pingMin = ping.min;
  report.pingMax = ping.max;
  report.pingFalhas = ping.failures;
  report.jogoAberto = job->sample->game_seen;
  std::string sistema = sysinfo_to_json(job->sample->system);
  // An oversized part is left out whole, since cut JSON would be unreadable; the report still goes
  // without it.
  if (sistema.size() <= kSistemaMaxBytes) report.sistema = std::move(sistema);
  std::string processos = process_usage_to_json(job->sample->processes);
  if (processos.size() <= kProcessosMaxBytes) report.processos = std::move(processos);

  std::shared_ptr<http::Client> client = env.client;
  if (!client) co_return std::unexpected(AppError::make(err::network, "no client"));
  auto answer =
      co_await http::async_post_json(*client, endpoints::lag(env.config.siteUrl), lag_report_to_json(report),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(endpoints::lag_timeout));
  if (!answer) co_return std::unexpected(to_network_error(answer.error(), 0));
  // Parsed before the status test because a refusal's message goes into the error text.
  ReportAnswer a = parse_report_answer(answer->body);
  unsigned status = answer->status();
  if (!endpoints::is_2xx(status)) {
    co_return std::unexpected(
        AppError::make(err::network, "HTTP " + std::to_string(status) + " " + a.message.value_or("")));
  }
  // The clock is read again, so the interval runs from the answer; a failed attempt leaves the old
  // time and can be retried at once.
  last_lag_report().store(env.clock.unix_now());
  co_return LagResult{a.relato, report.logAtual.has_value() || report.logAnterior.has_value(), report.jogoAberto};
}

}  // namespace zev::reports
