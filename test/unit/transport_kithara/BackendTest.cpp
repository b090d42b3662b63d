// Backend and network adapters of the real-time transport against the runtime stand-in.
#include "TransportTestSupport.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using testing::HasSubstr;

using TransportBackend = StandInTest;

// The path is built from the constructor arguments alone, so no init is needed here. An empty
// directory gives the bare file name; otherwise a slash goes between directory and file name
// without looking at how the directory ends, so "/opt/rt/" yields two slashes.
TEST_F(TransportBackend, KernelLibraryPathJoinsTheDirectoryAsGiven)
{
    EXPECT_EQ(GEVBackendKithara(0, 1, "").getKernelLibraryPath(), "gevKithara_kernel.dll");
    EXPECT_EQ(GEVBackendKithara(0, 1, "/opt/rt").getKernelLibraryPath(), "/opt/rt/gevKithara_kernel.dll");
    EXPECT_EQ(GEVBackendKithara(0, 1, "/opt/rt/").getKernelLibraryPath(), "/opt/rt//gevKithara_kernel.dll");
}

// Follows one backend through its whole life: state 0 after construction and after shutdown, state
// 2 after init. The first constructor argument, 7, must arrive in the shared block as
// backendOption.
TEST_F(TransportBackend, InitLoadsTheLibraryAndShutdownReleasesEverything)
{
    GEVBackendKithara backend(7, 1, "");
    EXPECT_EQ(backend.getName(), "ZeltTL-Kithara");
    EXPECT_EQ(backend.getModuleLevel(), QVI_BACKEND_MODULE);
    backend.init();
    EXPECT_EQ(backend.getState(), 2u);
    SharedData* sd = TransportTest::block(backend.getSharedDataHandle());
    ASSERT_NE(sd, nullptr);
    EXPECT_NE(sd->hKernel, 0u);
    // The native handle is narrowed to 32 bits to compare it with the kernel handle recorded in
    // the block.
    EXPECT_EQ(static_cast<uint32_t>(backend.nativeHandle()), sd->hKernel);
    EXPECT_EQ(sd->backendOption, 7);
    // EXPECT_EQ takes its arguments by reference, and a reference cannot be bound to a field of a
    // packed structure, hence the temporary.
    EXPECT_EQ(uint64_t{sd->framesAcquired}, 0u); // copied: the block is packed
    EXPECT_EQ(KsSim::driverOpenCount(), 1);

    backend.shutdown();
    EXPECT_EQ(backend.getState(), 0u);
    EXPECT_EQ(backend.nativeHandle(), 0u);
    EXPECT_EQ(backend.getSharedDataHandle(), 0u);
    // Shutdown gives back the driver open that init made, so the count returns to zero.
    EXPECT_EQ(KsSim::driverOpenCount(), 0);
    backend.shutdown(); // a second shutdown does nothing
    EXPECT_EQ(KsSim::driverOpenCount(), 0);
}

TEST_F(TransportBackend, TheFactoryMakesAKitharaBackendWithTheGivenOptionsNotYetInitialised)
{
    // The cast to a reference throws std::bad_cast if the factory made another type, which fails
    // the test. The temporary owner lives until the end of the full expression, long enough for
    // the path to be read and compared.
    EXPECT_EQ(dynamic_cast<GEVBackendKithara&>(*createGEVBackendKithara(0, 1, "/opt/rt", 0)).getKernelLibraryPath(),
              "/opt/rt/gevKithara_kernel.dll");

    const std::unique_ptr<GEVBackend> made = createGEVBackendKithara(7, 1, "", 1);
    auto& backend = dynamic_cast<GEVBackendKithara&>(*made);
    EXPECT_EQ(backend.getName(), "ZeltTL-Kithara");
    EXPECT_EQ(backend.getState(), 0u);
    // Making a backend opens no driver; the open belongs to init.
    EXPECT_EQ(KsSim::driverOpenCount(), 0);
    made->init();
    EXPECT_EQ(backend.getState(), 2u);
    SharedData* sd = TransportTest::block(backend.getSharedDataHandle());
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->backendOption, 7);
}

TEST_F(TransportBackend, FailingInitStepsRaiseTheirKindAndLeaveTheStateReached)
{
    {
        GEVBackendKithara backend(0, 1, "");
        // The injected failure applies to one call only, which is why the second init further down
        // gets past this step.
        KsSim::failNext("KS_loadKernel", 0x10040000u);
        TransportTest::CapturedOutput capturedOut;
        EXPECT_THROW(backend.init(), NotFoundException);
        const std::string printed = capturedOut.take();
        EXPECT_THAT(printed,
                    HasSubstr("Unable to load DLL! Is the DLL in the search path?: Error running command "
                              "KS_loadKernel(&kernel, getKernelLibraryPath().c_str(), NULL, NULL, KSF_KERNEL_EXEC)"));
        // State 1 lies between a fresh backend and a ready one: the steps before the kernel load
        // are done and kept, so the retry need not repeat them.
        EXPECT_EQ(backend.getState(), 1u);
        // A second init goes on from the state reached.
        backend.init();
        EXPECT_EQ(backend.getState(), 2u);
    }
    {
        GEVBackendKithara backend(0, 1, "");
        KsSim::failNext("KS_createSharedMemEx", 0x100C0000u);
        TransportTest::CapturedOutput capturedOut;
        EXPECT_THROW(backend.init(), OutOfMemoryException);
        capturedOut.take();
        // Creating the shared memory comes before the kernel load, so a failure here leaves the
        // backend at 0 instead of 1, with no driver open left behind.
        EXPECT_EQ(backend.getState(), 0u);
        EXPECT_EQ(KsSim::driverOpenCount(), 0);
    }
}

TEST_F(TransportBackend, TargetProcessorOfAnAdapter)
{
    KsSim::setProcessors(4, 2);
    GEVBackendKithara adding(0, 1, "");
    adding.init();
    TransportTest::CapturedOutput capturedOut;
    // The index is added to a first target of 2 and the sum is capped at 3, the last of four
    // processors: 2+0 gives 2, 2+1 gives 3, and 2+5 would be 7 but becomes 3.
    EXPECT_EQ(adding.getAdapterTargetCPU(0), 2);
    EXPECT_EQ(adding.getAdapterTargetCPU(1), 3);
    EXPECT_EQ(adding.getAdapterTargetCPU(5), 3);
    EXPECT_EQ(capturedOut.take(), "getAdapterTargetCPU: adapterIDX: 0  targetCPU: 2\n"
                                  "getAdapterTargetCPU: adapterIDX: 1  targetCPU: 3\n"
                                  "getAdapterTargetCPU: adapterIDX: 5  targetCPU: 3\n");
    adding.shutdown();

    // With 0 as the second constructor argument the index is not added, so indices 0, 1 and 5 all
    // get processor 2.
    GEVBackendKithara fixed(0, 0, "");
    fixed.init();
    TransportTest::CapturedOutput capturedOut2;
    for (int32_t index : {0, 1, 5}) {
        EXPECT_EQ(fixed.getAdapterTargetCPU(index), 2);
    }
    capturedOut2.take();
}

TEST_F(TransportBackend, DiscoveryNumbersTheKitharaAdapters)
{
    KsSim::setAdapters({
        {"eth0", "Realtek PCIe GbE", "Realtek Ethernet", {}},
        {"ks0", "Intel I210", "Kithara Intel I210 #1", {0, 1}},
        {"ks1", "Intel I210 kithara", "", {}},
        {"ks2", "Intel I210", "Kithara Intel I210 #2", {}},
    });
    GEVBackendKithara backend(0, 1, "");
    backend.init();
    backend.discoverAdapters();
    // This is a copy, so the entries checked below do not depend on what a later discovery does to
    // the backend's own list.
    const std::vector<NetworkAdapterInfo> adapters = backend.getAdapterInfos();
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].name, "eth0");
    EXPECT_EQ(adapters[0].displayName, "Realtek Ethernet");
    EXPECT_EQ(adapters[0].description, "Realtek PCIe GbE");
    EXPECT_EQ(adapters[2].displayName, "Intel I210 kithara"); // no friendly name: the description
    const std::vector<int> indices{adapters[0].adapterIndex, adapters[1].adapterIndex, adapters[2].adapterIndex,
                                   adapters[3].adapterIndex};
    // The adapter index is neither the position in the list nor unique: eth0 and ks0 share 0, ks1
    // and ks2 share 1. Code that needs to tell adapters apart cannot rely on it alone.
    EXPECT_EQ(indices, (std::vector<int>{0, 0, 1, 1}));
    for (const NetworkAdapterInfo& info : adapters) {
        EXPECT_EQ(info.isVirtual, 0);
    }
    // A new discovery replaces the list.
    backend.discoverAdapters();
    // Appending instead of replacing would give eight entries here.
    EXPECT_EQ(backend.getAdapterInfos().size(), 4u);
}

// The argument decides what is made: an empty list is refused, a single adapter info gives a real
// adapter, and a list of two gives a virtual adapter that holds one member for each entry.
TEST_F(TransportBackend, OpenInterfaceMakesRealOrVirtualAdapters)
{
    GEVBackendKithara backend(0, 1, "");
    backend.init();
    backend.discoverAdapters();
    const std::vector<NetworkAdapterInfo> adapters = backend.getAdapterInfos();
    ASSERT_GE(adapters.size(), 2u);

    std::shared_ptr<NetworkInterface> out;
    try {
        backend.openInterface(out, std::vector<NetworkAdapterInfo>{});
        FAIL() << "empty list accepted";
    } catch (const InvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "No adapter info give to create a network adapter object!");
    }

    TransportTest::CapturedOutput capturedOut;
    backend.openInterface(out, adapters[0]);
    capturedOut.take();
    ASSERT_TRUE(out);
    // openInterface only creates the object; opening it is a separate step for the caller.
    EXPECT_FALSE(out->isOpen());
    EXPECT_EQ(out->getName(), adapters[0].name);
    EXPECT_EQ(out->getModuleLevel(), QVI_INTERFACE_MODULE);
    const KSIpConfig ip = dynamic_cast<NetworkAdapterKithara&>(*out).ipConfig();
    uint8_t bytes[12];
    std::memcpy(bytes, &ip, sizeof(bytes));
    EXPECT_EQ(std::vector<int>(bytes, bytes + 8), (std::vector<int>{0xA9, 0xFE, 0x01, 0xCA, 0xFF, 0xFF, 0x00, 0x00}));

    TransportTest::CapturedOutput capturedOut2;
    backend.openInterface(out, std::vector<NetworkAdapterInfo>{adapters[0], adapters[1]});
    const std::string printed = capturedOut2.take();
    // Each member gets a processor of its own, 0 and 1 here, while the virtual adapter itself
    // reports -1 below.
    EXPECT_THAT(printed, HasSubstr("dual config: adapterIDX: 0  cpuNo: 0\n"));
    EXPECT_THAT(printed, HasSubstr("dual config: adapterIDX: 1  cpuNo: 1\n"));
    auto& virtualAdapter = dynamic_cast<NetworkAdapterKithara&>(*out);
    EXPECT_EQ(virtualAdapter.getName(), "");
    EXPECT_EQ(virtualAdapter.getAdapterInfo().displayName, "Kithara Virtual Adapter");
    EXPECT_EQ(virtualAdapter.getAdapterInfo().isVirtual, 1);
    EXPECT_EQ(virtualAdapter.targetCPU(), -1);
    // The members keep the order of the list passed in, which the name check on member 1 and the
    // slots of the shared block rely on.
    ASSERT_EQ(virtualAdapter.aggregatedAdapters().size(), 2u);
    EXPECT_EQ(virtualAdapter.aggregatedAdapters()[1]->getName(), adapters[1].name);

    // The virtual adapter opens its members and records them in the block.
    TransportTest::CapturedOutput capturedOut3;
    out->open();
    capturedOut3.take();
    SharedData* sd = TransportTest::block(backend.getSharedDataHandle());
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->hAdapter, static_cast<uint32_t>(out->nativeHandle()));
    EXPECT_EQ(sd->hAggregatedAdapters[0],
              static_cast<uint32_t>(virtualAdapter.aggregatedAdapters()[0]->nativeHandle()));
    EXPECT_EQ(sd->hAggregatedAdapters[1],
              static_cast<uint32_t>(virtualAdapter.aggregatedAdapters()[1]->nativeHandle()));
    // Two members fill slots 0 and 1; the next slot stays zero.
    EXPECT_EQ(sd->hAggregatedAdapters[2], 0u);
    // Closing the virtual adapter must close its members too, as the caller never opened them one
    // by one.
    out->close();
    EXPECT_FALSE(virtualAdapter.aggregatedAdapters()[0]->isOpen());
    EXPECT_FALSE(virtualAdapter.aggregatedAdapters()[1]->isOpen());
}

// What the terminate handler has to release, checked when the exit it ends in runs.
KSHandle g_openCamera = KS_INVALID_HANDLE;
// These handles are globals because std::atexit takes a plain function without arguments, which
// cannot capture anything.
KSHandle g_openAdapter = KS_INVALID_HANDLE;

void reportReleased()
{
    // Closing serves as the probe: an invalid-handle result means that somebody has already closed
    // the object. If it was still open, the probe itself closes it, which does not matter because
    // the process is exiting.
    const bool camera = kernelCloseCamera(g_openCamera, 0) == KSERROR_INVALID_HANDLE;
    const bool adapter = kernelCloseNetworkAdapter(g_openAdapter, 0) == KSERROR_INVALID_HANDLE;
    // The report goes to stderr because a death test matches its pattern against what the child
    // writes there.
    std::fprintf(stderr, "camera %s, adapter %s, driver opens left %d\n", camera ? "released" : "open",
                 adapter ? "released" : "open", KsSim::driverOpenCount());
}

TEST_F(TransportBackend, TerminateHandlerReleasesTheCurrentBackend)
{
    // The child starts afresh instead of forking a process with threads (sanitizers' among them).
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child runs the test binary again up to the death statement. The flag is
    // global to the process, so the previous style is put back at the end for the tests that
    // follow.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The one driver open left is the extra one made in the child, so the backend's own must have
    // been given back. The handles are set in the child only; the parent's copies stay invalid.
    EXPECT_EXIT(
        {
            // An open of the driver and a load of the library of its own keep both in place, so
            // only the handler can release the camera and the adapter.
            KS_openDriver();
            openChain();
            m_device->open(2, 200);
            KSHandle kernel = KS_INVALID_HANDLE;
            KS_loadKernel(&kernel, "gevKithara_kernel.dll", nullptr, nullptr, KSF_KERNEL_EXEC);
            g_openCamera = static_cast<KSHandle>(m_device->nativeHandle());
            g_openAdapter = static_cast<KSHandle>(m_adapter->nativeHandle());
            std::atexit(reportReleased);
            std::terminate();
        },
        testing::ExitedWithCode(255), "camera released, adapter released, driver opens left 1");
    GTEST_FLAG_SET(death_test_style, style);
}

// --- Network adapters ------------------------------------------------------------------------

using TransportAdapter = StandInTest;

TEST(TransportAdapterConfig, ConfigurationRecord)
{
    for (uint8_t option : {uint8_t{0}, uint8_t{1}}) {
        const KSAdapterConfig config = NetworkAdapterKithara::makeAdapterConfig(option);
        uint32_t words[11];
        // Comparing raw words checks the layout as well as the values. The first word, 44, equals
        // the length of eleven 32-bit words in bytes.
        std::memcpy(words, &config, sizeof(words));
        // The ninth word is the only one that depends on the option: 0 for option 0 and 10000 for
        // option 1.
        const uint32_t moderation = option != 0 ? 10000u : 0u;
        EXPECT_EQ(std::vector<uint32_t>(words, words + 11),
                  (std::vector<uint32_t>{44, 0, 0, 4, 0, 0, 0, 0, moderation, 0, 500}));
    }
}

TEST(TransportAdapterConfig, IpConfigPacksOctetsFirstInLowestByte)
{
    NetworkAdapterKithara adapter(NetworkAdapterInfo{"ks0", "Kithara", "desc", 0, 0}, -1, 0, 0, 0);
    // The octet 0x1C0 does not fit a byte. Only its low part 0xC0 is kept and nothing carries into
    // the next octet, which stays 1.
    adapter.setIpConfig(IpSettings{{169, 254, 1, 202}, {255, 255, 0, 0}, {0x1C0, 1, 2, 3}});
    uint8_t bytes[12];
    std::memcpy(bytes, &adapter.ipConfig(), sizeof(bytes));
    EXPECT_EQ(std::vector<int>(bytes, bytes + 12),
              (std::vector<int>{0xA9, 0xFE, 0x01, 0xCA, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x01, 0x02, 0x03}));
}

TEST(TransportAdapterConfig, ClosedAdapterRefusesCloseDiscoveryAndAggregation)
{
    NetworkAdapterKithara adapter(NetworkAdapterInfo{"ks0", "Kithara", "desc", 0, 0}, -1, 0, 0, 0);
    // A closed adapter raises on close instead of ignoring it, unlike a second shutdown of the
    // backend or a second open of an adapter.
    for (auto action : {std::function<void()>([&] { adapter.close(); }),
                        std::function<void()>([&] { adapter.onDiscoverDevices(0, true); })}) {
        try {
            action();
            FAIL() << "closed adapter accepted the call";
        } catch (const InvalidStateException& e) {
            EXPECT_STREQ(e.what(), "Interface not open!");
        }
    }
    try {
        // The kind of adapter decides, not the list: even an empty one is refused on a real
        // adapter.
        adapter.aggregate({});
        FAIL() << "aggregated on a real adapter";
    } catch (const InvalidStateException& e) {
        EXPECT_STREQ(e.what(), "Tried to aggregate on a non virtual adapter!");
    }
    // The fourth field, isVirtual, is what makes this adapter accept members; it need not be open
    // for that.
    NetworkAdapterKithara virtualAdapter(NetworkAdapterInfo{"", "Kithara Virtual Adapter", "", 1, 0}, -1, 0, 0, 0);
    auto member = std::make_shared<NetworkAdapterKithara>(NetworkAdapterInfo{"ks0", "K", "", 0, 0}, -1, 0, 0, 0);
    virtualAdapter.aggregate({member});
    virtualAdapter.aggregate({member});
    // Each call appends and duplicates are not filtered, so the same member added twice counts as
    // two.
    EXPECT_EQ(virtualAdapter.aggregatedAdapters().size(), 2u);
}

TEST_F(TransportAdapter, TargetProcessorIsCorrectedToTheLastOne)
{
    KsSim::setProcessors(4, 1);
    GEVBackendKithara backend(0, 1, "");
    backend.init();
    backend.discoverAdapters();
    // The requested processor 6 does not exist among four, numbered 0 to 3. The adapter also gets
    // the backend's shared block, where open records its handle.
    NetworkAdapterKithara adapter(backend.getAdapterInfos().front(), 6, backend.getSharedDataHandle(), 0, 0);
    TransportTest::CapturedOutput capturedOut;
    adapter.open();
    EXPECT_EQ(capturedOut.take(), "SetTargetProcessor: : 6  Number of processors: 1//4\n"
                                  "Correcting target CPU to last available one! -> 3\n");
    // The correction made by open is stored, so the getter returns the processor in use and not
    // the one asked for.
    EXPECT_EQ(adapter.targetCPU(), 3);
    EXPECT_TRUE(adapter.isOpen());
    SharedData* sd = TransportTest::block(backend.getSharedDataHandle());
    EXPECT_EQ(sd->hAdapter, static_cast<uint32_t>(adapter.nativeHandle()));
    adapter.open(); // already open: nothing happens
    adapter.close();
    EXPECT_FALSE(adapter.isOpen());
}

TEST_F(TransportAdapter, DiscoveryFindsTheCamerasOfTheSet)
{
    m_backend = std::make_unique<GEVBackendKithara>(0, 1, "");
    m_backend->init();
    m_backend->discoverAdapters();
    std::shared_ptr<NetworkInterface> adapter;
    TransportTest::CapturedOutput capturedOut;
    m_backend->openInterface(adapter, m_backend->getAdapterInfos().front());
    adapter->open();
    adapter->onDiscoverDevices(0, true);
    EXPECT_TRUE(adapter->getDevices().empty());
    adapter->onDiscoverDevices(5, true);
    EXPECT_EQ(adapter->getDevices().size(), 1u);
    adapter->onDiscoverDevices(1, false);
    const std::string printed = capturedOut.take();
    // The copied list is still used after the adapter has been destroyed below, so it must be
    // taken beforehand.
    const auto devices = adapter->getDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_THAT(devices[0]->getDisplayName(), HasSubstr("LineModel"));
    EXPECT_THAT(devices[1]->getDisplayName(), HasSubstr("SER-AREA"));
    EXPECT_THAT(printed, HasSubstr("Found a device!!!!!!!! ......\n"));

    // Destroying the open interface closes the adapter and then its open devices.
    devices[0]->open(2, 200);
    const KSHandle deviceBlock = dynamic_cast<AcquisitionDeviceKithara&>(*devices[0]).sharedMemHandle();
    // A nonzero handle shows that the device really was open with its own shared memory, so the
    // closed state checked at the end comes from destroying the adapter.
    EXPECT_NE(deviceBlock, 0u);
    // The reset destroys the adapter only if this pointer is its last owner; another holder would
    // keep it and its devices open.
    adapter.reset();
    EXPECT_FALSE(devices[0]->isOpen());
}

} // namespace
