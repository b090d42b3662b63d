// The program's event fetcher as the new-image listener of a stream that a camera-error listener
// closes and destroys while the fetcher is inside its call: the destruction waits for that call,
// so the fetcher never drains a stream that is gone.
#include "KitharaEventFetcher.h"
#include "console/ConsoleWriter.h"
#include "kithara/KsSim.h"
#include "platform/kithara/RuntimeTestSupport.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"
#include "support/TestWaits.h"
#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/DataStreamFactory.h"
#include "transport_kithara/DataStreamInterface.h"
#include "transport_kithara/GEVBackend.h"
#include "transport_kithara/NetworkInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using TestSupport::eventually;

// The fetcher, called from the first new-image event only once the stream's destruction has
// begun, and only after a destruction that did not wait for this call would have ended: a
// destruction that waits for it never ends meanwhile, so the wait lasts its limit then.
class LateFetcher : public QVI::IEventListener {
public:
    explicit LateFetcher(QV::Console::ConsoleWriter& console) : m_fetcher(console) {}

    void onEvent(int32_t type, QVI::ModuleInterface* sender, void* context) override
    {
        if (!m_held.exchange(true)) {
            inside = true;
            EXPECT_TRUE(eventually([this] { return destroying.load(); }));
            eventually([this] { return destroyed.load(); }, std::chrono::seconds(1));
        }
        m_fetcher.onEvent(type, sender, context);
    }

    std::atomic<bool> inside{false};
    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};

private:
    Util::EventFetcher m_fetcher;
    std::atomic<bool> m_held{false};
};

// Closes and destroys the stream from inside the first camera error.
class Destroyer : public QVI::IEventListener {
public:
    Destroyer(std::unique_ptr<QVI::DataStreamInterface>& stream, LateFetcher& fetcher)
        : m_stream(stream), m_fetcher(fetcher)
    {
    }

    void onEvent(int32_t, QVI::ModuleInterface*, void*) override
    {
        if (m_acted.exchange(true)) {
            return;
        }
        m_stream->close();
        m_fetcher.destroying = true;
        m_stream.reset();
        m_fetcher.destroyed = true;
        done = true;
    }

    std::atomic<bool> done{false};

private:
    std::unique_ptr<QVI::DataStreamInterface>& m_stream;
    LateFetcher& m_fetcher;
    std::atomic<bool> m_acted{false};
};

TEST(RtSourceFetcher, DrainsAStreamThatACameraErrorListenerDestroysMeanwhileBeforeItGoes)
{
    TestSupport::Watchdog watchdog("RtSourceFetcher: a stream destroyed while the fetcher drains it");
    KitharaTest::resetRuntime();
    TestSupport::CameraSetFile cameras{TestSupport::CameraSet{TestSupport::Camera()
                                                                  .name("Fast")
                                                                  .identifier("SER-F")
                                                                  .profile("area")
                                                                  .width(64)
                                                                  .height(8)
                                                                  .exposureTime(100.0)
                                                                  .frameRate(1000.0)}};
    QV::Console::ConsoleWriter console;
    {
        std::unique_ptr<QVI::GEVBackend> backend = QVI::createGEVBackendKithara(0, 1, "", 0);
        backend->init();
        backend->discoverAdapters();
        std::shared_ptr<QVI::NetworkInterface> adapter;
        backend->openInterface(adapter, backend->getAdapterInfos().front());
        adapter->open();
        adapter->discoverDevices();
        ASSERT_EQ(adapter->getDevices().size(), 1u);
        const std::shared_ptr<QVI::CameraInterface> device = adapter->getDevices().front();
        device->open(2, 200);
        std::unique_ptr<QVI::DataStreamInterface> stream =
            dynamic_cast<QVI::DataStreamFactory&>(*device).createDataStream(0, 15, 0);
        ASSERT_TRUE(stream);
        auto fetcher = std::make_shared<LateFetcher>(console);
        auto destroyer = std::make_shared<Destroyer>(stream, *fetcher);
        stream->registerEvent(QVI::QVI_EVT_NEWIMAGEDATA, fetcher, nullptr);
        device->registerEvent(QVI::QVI_EVT_DEVICEERROR, destroyer, nullptr);
        stream->open();
        stream->startAcquisition();
        device->startAcquisition(-1);
        ASSERT_TRUE(eventually([&] { return fetcher->inside.load(); }));
        ASSERT_EQ(KsSim::raiseCameraError(static_cast<KSHandle>(device->nativeHandle()), KSERROR_TIMEOUT), KS_OK);
        EXPECT_TRUE(eventually([&] { return destroyer->done.load(); }));
        device->unregisterEvent(QVI::QVI_EVT_DEVICEERROR, destroyer);
        device->stopAcquisition();
        device->close();
    }
    console.drain();
    EXPECT_EQ(KsSim::threadCount(), 0u) << "handler threads left";
    KitharaTest::resetRuntime();
}

} // namespace
