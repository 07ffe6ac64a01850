// Terrain pages on the GL render system. Run under an X display:
//   Tools/with-display.sh <build>/Bin/Rel/TerrainPageBench
//
// BM_PageInitialize builds a full 32 x 32 page of the sample terrain (two surfaces, a sea,
// a cliff plateau); BM_UploadInitializeBytes creates and fills Ogre buffers of the same
// sizes from prepared arrays, the floor any page build has to pay. BM_PageEndUpdateAll
// applies a batch that sets the height of every vertex of the page; BM_UploadEndUpdateBytes
// writes what that batch uploads (the vertex buffer and fresh sea buffers) from prepared
// arrays.
#include "EngineTestSupport.h"
#include "TerrainPageSupport.h"

#include <OgreHardwareBufferManager.h>
#include <OgreRoot.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr std::uint16_t kTiles = 32;

struct Environment {
    EngineTest::EngineFixture engine{false};
    TerrainTest::TerrainContent content;
    TerrainTest::TopDownScene view{64, 2048, "Bench"};
};

Environment& environment()
{
    static auto* made = new Environment();
    return *made;
}

// Initialised in the scene but attached to no node: drawing is not measured here. The engine
// comes first, whichever case asks first: a page is an Ogre object from its construction.
std::unique_ptr<Kest::TilePageMesh> samplePage()
{
    Environment& env = environment();
    static int made = 0;
    auto page = std::make_unique<Kest::TilePageMesh>("BenchPage" + std::to_string(made++), kTiles, kTiles,
                                                     nullptr, nullptr);
    page->setPagePosition(0, 0);
    TerrainTest::shapeSamplePage(*page);
    page->_checkCustomMesh(TerrainTest::TerrainContent::cliffDefines());
    page->Initialize(env.view.scene, TerrainTest::TerrainContent::materials(),
                     TerrainTest::TerrainContent::cliffDefines());
    return page;
}

void BM_PageInitialize(benchmark::State& state)
{
    Environment& env = environment();
    auto page = samplePage();
    for (auto _ : state) {
        page->Initialize(env.view.scene, TerrainTest::TerrainContent::materials(),
                         TerrainTest::TerrainContent::cliffDefines());
    }
}
BENCHMARK(BM_PageInitialize)->Unit(benchmark::kMillisecond);

// The buffers Initialize makes: vertices, indices, one coordinate buffer per surface and
// the overlay's, and the sea's.
struct Bytes {
    std::vector<Kest::PosNormalColorVB> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<Ogre::Vector2> uvs;
    std::vector<Kest::StandardVB> sea;
    std::vector<std::uint16_t> seaIndices;
};

Bytes sameBytes(Kest::TilePageMesh& page)
{
    Bytes bytes;
    bytes.vertices = page.getVertices();
    page.GetFaces(bytes.indices);
    bytes.uvs.assign(std::size_t(kTiles) * kTiles * 4, Ogre::Vector2(0.5f, 0.5f));
    page.GetVerticesSeaBuffData(bytes.sea);
    page.GetSeaFaces(bytes.seaIndices);
    return bytes;
}

template <typename T> Ogre::HardwareVertexBufferSharedPtr upload(const std::vector<T>& records)
{
    auto buffer = Ogre::HardwareBufferManager::getSingleton().createVertexBuffer(
        sizeof(T), records.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
    buffer->writeData(0, records.size() * sizeof(T), records.data(), true);
    return buffer;
}

Ogre::HardwareIndexBufferSharedPtr upload(const std::vector<std::uint16_t>& indices)
{
    auto buffer = Ogre::HardwareBufferManager::getSingleton().createIndexBuffer(
        Ogre::HardwareIndexBuffer::IT_16BIT, indices.size(), Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY,
        false);
    buffer->writeData(0, indices.size() * sizeof(std::uint16_t), indices.data(), true);
    return buffer;
}

void BM_UploadInitializeBytes(benchmark::State& state)
{
    auto page = samplePage();
    const Bytes bytes = sameBytes(*page);
    const std::size_t uvBuffers = page->getRenderables().size();
    for (auto _ : state) {
        auto vertices = upload(bytes.vertices);
        auto indices = upload(bytes.indices);
        for (std::size_t i = 0; i < uvBuffers; ++i) {
            benchmark::DoNotOptimize(upload(bytes.uvs));
        }
        auto sea = upload(bytes.sea);
        auto seaIndices = upload(bytes.seaIndices);
        benchmark::DoNotOptimize(vertices);
    }
}
BENCHMARK(BM_UploadInitializeBytes)->Unit(benchmark::kMillisecond);

void BM_PageEndUpdateAll(benchmark::State& state)
{
    auto page = samplePage();
    float lift = 0;
    for (auto _ : state) {
        lift = lift > 0 ? 0 : 1;
        page->BeginUpdate();
        for (std::uint16_t x = 0; x <= kTiles; ++x) {
            for (std::uint16_t y = 0; y <= kTiles; ++y) {
                page->SetHeight(x, y, page->GetTileVertex(x, y)->GetHeight() + (lift > 0 ? 1.0f : -1.0f));
            }
        }
        page->EndUpdate();
    }
}
BENCHMARK(BM_PageEndUpdateAll)->Unit(benchmark::kMillisecond);

void BM_UploadEndUpdateBytes(benchmark::State& state)
{
    auto page = samplePage();
    const Bytes bytes = sameBytes(*page);
    Ogre::HardwareVertexBufferSharedPtr vertices = upload(bytes.vertices);
    for (auto _ : state) {
        vertices->writeData(0, bytes.vertices.size() * sizeof(Kest::PosNormalColorVB), bytes.vertices.data(),
                            true);
        auto sea = upload(bytes.sea);
        auto seaIndices = upload(bytes.seaIndices);
        benchmark::DoNotOptimize(sea);
    }
}
BENCHMARK(BM_UploadEndUpdateBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
