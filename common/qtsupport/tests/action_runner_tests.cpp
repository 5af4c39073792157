// The action runner with real threads and Qt's own event loop: where each
// call runs, in which order, and that a runner going away waits for its
// action without a deadlock.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/qtsupport/action_runner.h"

using quell::qt::ActionRunner;

namespace {

constexpr int kTimeoutMs = 30000;

bool on_gui() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

class ActionRunnerTests : public QObject {
    Q_OBJECT

private slots:
    void the_action_runs_on_a_worker_and_its_posts_reach_the_gui_thread_in_order();
    void running_lasts_from_the_start_until_finished_and_a_second_start_is_refused();
    void a_blocking_call_runs_on_the_gui_thread_between_the_posts_around_it();
    void a_call_or_post_made_on_the_gui_thread_runs_at_once();
    void an_exception_in_a_blocking_call_comes_out_in_the_caller();
    void a_close_asked_for_while_running_follows_the_end();
    void wait_serves_the_blocking_calls_until_the_action_ends_and_signals_nothing();
    void a_runner_that_goes_waits_for_its_action_and_drops_what_it_posted();
};

void ActionRunnerTests::the_action_runs_on_a_worker_and_its_posts_reach_the_gui_thread_in_order() {
    ActionRunner runner;
    std::vector<std::string> seen;  // GUI thread only
    std::atomic<bool> action_on_gui{true};
    connect(&runner, &ActionRunner::finished, this, [&] { seen.emplace_back("finished"); });
    QSignalSpy finished(&runner, &ActionRunner::finished);
    QVERIFY(runner.start([&] {
        action_on_gui = on_gui();
        for (int i = 0; i < 100; ++i) {
            runner.post([&seen, i] { seen.push_back(on_gui() ? std::to_string(i) : "elsewhere"); });
        }
    }));
    QVERIFY(finished.wait(kTimeoutMs));
    QVERIFY(!action_on_gui);
    std::vector<std::string> expected;
    expected.reserve(101);
    for (int i = 0; i < 100; ++i) expected.push_back(std::to_string(i));
    expected.emplace_back("finished");
    QCOMPARE(seen, expected);
}

void ActionRunnerTests::
    running_lasts_from_the_start_until_finished_and_a_second_start_is_refused() {
    ActionRunner runner;
    std::binary_semaphore release{0};
    std::atomic<int> actions{0};
    bool running_at_finished = true;
    connect(&runner, &ActionRunner::finished, this,
            [&] { running_at_finished = runner.running(); });
    QSignalSpy finished(&runner, &ActionRunner::finished);
    QVERIFY(!runner.running());
    QVERIFY(runner.start([&] {
        ++actions;
        release.acquire();
    }));
    QVERIFY(runner.running());
    QVERIFY(!runner.start([&] { ++actions; }));
    release.release();
    QVERIFY(finished.wait(kTimeoutMs));
    QVERIFY(!running_at_finished);
    QVERIFY(!runner.running());
    QCOMPARE(actions.load(), 1);
    // And again once it has ended.
    QVERIFY(runner.start([&] { ++actions; }));
    QVERIFY(finished.wait(kTimeoutMs));
    QCOMPARE(actions.load(), 2);
}

void ActionRunnerTests::a_blocking_call_runs_on_the_gui_thread_between_the_posts_around_it() {
    ActionRunner runner;
    std::vector<std::string> seen;  // GUI thread only
    std::atomic<int> result{0};
    std::atomic<bool> call_on_gui{false};
    QSignalSpy finished(&runner, &ActionRunner::finished);
    QVERIFY(runner.start([&] {
        runner.post([&] { seen.emplace_back("before"); });
        result = runner.call([&] {
            call_on_gui = on_gui();
            seen.emplace_back("call");
            return 42;
        });
        // The call has run by now, and the post after it has not.
        runner.post([&] { seen.emplace_back("after"); });
        runner.call([&] { seen.emplace_back("void call"); });
    }));
    QVERIFY(finished.wait(kTimeoutMs));
    QCOMPARE(result.load(), 42);
    QVERIFY(call_on_gui);
    QCOMPARE(seen, (std::vector<std::string>{"before", "call", "after", "void call"}));
}

void ActionRunnerTests::a_call_or_post_made_on_the_gui_thread_runs_at_once() {
    ActionRunner runner;
    bool posted = false;
    runner.post([&] { posted = true; });
    QVERIFY(posted);
    QCOMPARE(runner.call([] { return std::string("at once"); }), std::string("at once"));
}

void ActionRunnerTests::an_exception_in_a_blocking_call_comes_out_in_the_caller() {
    ActionRunner runner;
    std::string caught;  // written by the worker, read after finished
    QSignalSpy finished(&runner, &ActionRunner::finished);
    QVERIFY(runner.start([&] {
        try {
            runner.call([]() -> int { throw std::runtime_error("no dialog today"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    }));
    QVERIFY(finished.wait(kTimeoutMs));
    QCOMPARE(caught, std::string("no dialog today"));
}

void ActionRunnerTests::a_close_asked_for_while_running_follows_the_end() {
    ActionRunner runner;
    std::vector<std::string> seen;
    connect(&runner, &ActionRunner::finished, this, [&] { seen.emplace_back("finished"); });
    connect(&runner, &ActionRunner::close_deferred, this, [&] { seen.emplace_back("close"); });
    QSignalSpy finished(&runner, &ActionRunner::finished);
    QVERIFY(!runner.defer_close());  // idle: close at once

    std::binary_semaphore release{0};
    QVERIFY(runner.start([&] { release.acquire(); }));
    QVERIFY(runner.defer_close());
    release.release();
    QVERIFY(finished.wait(kTimeoutMs));
    QCOMPARE(seen, (std::vector<std::string>{"finished", "close"}));

    // Asked for once, followed once.
    QVERIFY(runner.start([] {}));
    QVERIFY(finished.wait(kTimeoutMs));
    QCOMPARE(seen, (std::vector<std::string>{"finished", "close", "finished"}));
}

void ActionRunnerTests::wait_serves_the_blocking_calls_until_the_action_ends_and_signals_nothing() {
    ActionRunner runner;
    QSignalSpy finished(&runner, &ActionRunner::finished);
    QSignalSpy closes(&runner, &ActionRunner::close_deferred);
    std::vector<bool> calls_on_gui;  // GUI thread only
    std::atomic<bool> ended{false};
    QVERIFY(runner.start([&] {
        for (int i = 0; i < 3; ++i) runner.call([&] { calls_on_gui.push_back(on_gui()); });
        ended = true;
    }));
    QVERIFY(runner.defer_close());
    // No event loop runs here: the calls are served from inside wait().
    runner.wait();
    QVERIFY(ended);
    QCOMPARE(calls_on_gui, (std::vector<bool>{true, true, true}));
    QVERIFY(!runner.running());
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(closes.count(), 0);
}

void ActionRunnerTests::a_runner_that_goes_waits_for_its_action_and_drops_what_it_posted() {
    auto runner = std::make_unique<ActionRunner>();
    std::atomic<bool> ended{false};
    bool delivered = false;
    bool answered = false;
    QVERIFY(runner->start([&, r = runner.get()] {
        r->post([&] { delivered = true; });
        r->call([&] { answered = true; });
        ended = true;
    }));
    runner.reset();
    QVERIFY(ended);
    QVERIFY(answered);
    QCoreApplication::processEvents();
    QVERIFY(!delivered);
}

QTEST_GUILESS_MAIN(ActionRunnerTests)
#include "action_runner_tests.moc"
