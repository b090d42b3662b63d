// What every benchmark program does around Google Benchmark: its own flag --short, and an exit
// status that tells whether everything was measured.
//
// --short runs each benchmark briefly (few iterations, a short sweep), so that CTest can show
// that the program still measures; it judges no figure. Without it the program measures in full.
// A benchmark that ends with an error (SkipWithError) and a failure the program finds itself
// (fail: a figure that could not be found) are listed again at the end, and the program then
// ends with status 1.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace Bench {

class BenchmarkProgram {
public:
    BenchmarkProgram(int& argc, char** argv) : m_shortRun(takeShortFlag(argc, argv))
    {
        benchmark::Initialize(&argc, argv);
        m_argumentsValid = !benchmark::ReportUnrecognizedArguments(argc, argv);
    }
    ~BenchmarkProgram() { benchmark::Shutdown(); }
    BenchmarkProgram(const BenchmarkProgram&) = delete;
    BenchmarkProgram& operator=(const BenchmarkProgram&) = delete;

    // False when the command line held an argument neither Google Benchmark nor --short is.
    bool argumentsValid() const { return m_argumentsValid; }
    bool shortRun() const { return m_shortRun; }

    // Runs the registered benchmarks that match filter (all for an empty one, or as
    // --benchmark_filter says); may be called more than once.
    void run(const std::string& filter = {})
    {
        if (filter.empty()) {
            benchmark::RunSpecifiedBenchmarks(&m_reporter);
        } else {
            benchmark::RunSpecifiedBenchmarks(&m_reporter, filter);
        }
    }

    void fail(std::string reason) { m_reporter.addFailure(std::move(reason)); }

    // Lists every failure on the error stream; the program's exit status.
    int finish() const
    {
        if (!m_argumentsValid) {
            return 1;
        }
        const std::vector<std::string>& failures = m_reporter.failures();
        if (failures.empty()) {
            return 0;
        }
        std::cerr << "error: not measured (" << failures.size() << "):\n";
        for (const std::string& failure : failures) {
            std::cerr << "  " << failure << '\n';
        }
        return 1;
    }

private:
    // Forwards to the display reporter that the command line chose, keeps the errors of the runs,
    // and describes the machine only once however often the program runs benchmarks.
    class CheckingReporter : public benchmark::BenchmarkReporter {
    public:
        bool ReportContext(const Context& context) override
        {
            if (m_described) {
                return true;
            }
            m_described = true;
            return display().ReportContext(context);
        }
        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs) {
                if (run.error_occurred) {
                    addFailure(run.benchmark_name() + ": " + run.error_message);
                }
            }
            display().ReportRuns(runs);
        }
        void Finalize() override { display().Finalize(); }

        void addFailure(std::string reason) { m_failures.push_back(std::move(reason)); }
        const std::vector<std::string>& failures() const { return m_failures; }

    private:
        // Made at the first report, after the command line has chosen it; owned by Google Benchmark.
        benchmark::BenchmarkReporter& display()
        {
            if (m_display == nullptr) {
                m_display = benchmark::CreateDefaultDisplayReporter();
            }
            return *m_display;
        }

        benchmark::BenchmarkReporter* m_display = nullptr;
        bool m_described = false;
        std::vector<std::string> m_failures;
    };

    static bool takeShortFlag(int& argc, char** argv)
    {
        bool found = false;
        int kept = 1;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--short") == 0) {
                found = true;
            } else {
                argv[kept++] = argv[i];
            }
        }
        argc = kept;
        argv[argc] = nullptr;
        return found;
    }

    bool m_shortRun;
    bool m_argumentsValid = false;
    CheckingReporter m_reporter;
};

// The whole of a program whose benchmarks need nothing but registering: registers them for the
// run the command line asks for, runs them and returns the program's exit status.
inline int runBenchmarkProgram(int argc, char** argv, void (*registerBenchmarks)(bool shortRun))
{
    BenchmarkProgram program(argc, argv);
    if (!program.argumentsValid()) {
        return program.finish();
    }
    registerBenchmarks(program.shortRun());
    program.run();
    return program.finish();
}

} // namespace Bench
