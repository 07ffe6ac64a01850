// Merging and atlases on the GL render system. Run under an X display:
//   Tools/with-display.sh <build>/Bin/Rel/RenderGeometryBench
//
// BM_MergeEndUpdate rebuilds the buffers of 400 copies of a 1,000-vertex mesh with normal
// merging; BM_WriteSameBytes writes the same bytes into fresh Ogre hardware buffers, the
// floor any merge has to pay. BM_AtlasUpdate and BM_AtlasGroupUpdate pack 64 textures.
#include "EngineTestSupport.h"
#include "MergeMesh.h"
#include "TextureAtlas.h"
#include "TextureAtlasGroup.h"

#include "GeometryTestSupport.h"

#include <OgreHardwareBufferManager.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Together the copies hold 400 * 1,000 = 400,000 vertices.
constexpr int kCopies = 400;
constexpr int kColumns = 40;
constexpr int kRows = 25; // 40 x 25 = 1,000 vertices

EngineTest::EngineFixture& engine()
{
    // Created on first use and never deleted, so the engine outlasts all benchmarks and its
    // destructor does not run at exit. Each benchmark calls this before it touches Ogre.
    static auto* fixture = new EngineTest::EngineFixture(false);
    return *fixture;
}

// A bumpy grid of 1,000 vertices with two texture-coordinate sets.
boost::shared_ptr<Kest::MergeableMesh> grid()
{
    boost::shared_ptr<Kest::MergeableMesh> mesh(new Kest::MergeableMesh());
    mesh->m_MaterialName = "BaseWhite";
    mesh->m_TexCoordSetCount = 2;
    // One rectangle for each texture-coordinate set, here the whole 0 to 1 range, so the count
    // must follow m_TexCoordSetCount.
    mesh->m_UVRects.assign(2, Ogre::Vector4(0, 0, 1, 1));
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            // The bumps repeat in steps of 0.1 from 0 to 0.4: column 3, row 2 gives (21 + 6) % 5 =
            // 2, a height of 0.2.
            const Ogre::Vector3 p(float(c) * 0.25f, 0.1f * float((c * 7 + r * 3) % 5), float(r) * 0.25f);
            const Ogre::Vector3 n =
                Ogre::Vector3(0.1f * float(c % 3), 1, 0.1f * float(r % 3)).normalisedCopy();
            mesh->m_Vertices.push_back({p, n});
            mesh->m_Normals.push_back(n);
            const Ogre::Vector2 uv(float(c) / (kColumns - 1), float(r) / (kRows - 1));
            // The sets are interleaved by vertex: both pairs of vertex 0, then both of vertex 1.
            // The array thus holds 2,000 pairs, 16 bytes per vertex.
            mesh->m_TexCoords.push_back(uv);
            mesh->m_TexCoords.push_back(uv);
            mesh->m_BoundingBox.merge(p);
        }
    }
    for (std::uint32_t r = 0; r + 1 < kRows; ++r) {
        for (std::uint32_t c = 0; c + 1 < kColumns; ++c) {
            // The first cell has i = 0 and gives the triangles 0, 40, 1 and 1, 40, 41. The 39 * 24
            // cells make 5,616 indices.
            const std::uint32_t i = r * kColumns + c;
            mesh->m_Indices.insert(mesh->m_Indices.end(),
                                   {i, i + kColumns, i + 1, i + 1, i + kColumns, i + kColumns + 1});
        }
    }
    return mesh;
}

// Opens an update and leaves it open: the caller must close it with EndUpdate. This split lets the
// benchmarks time adding and rebuilding separately.
void fill(Kest::MergeMesh& merge, const boost::shared_ptr<Kest::MergeableMesh>& mesh)
{
    merge.SetIsMergeNormal(true);
    merge.BeginUpdate();
    for (int i = 0; i < kCopies; ++i) {
        // 20 x 20 pieces 12 units apart: no two touch.
        merge.AddMesh(
            "piece" + std::to_string(i), mesh, Ogre::Vector3(float(i % 20) * 12, 0, float(i / 20) * 12),
            Ogre::Quaternion(Ogre::Degree(float(i)), Ogre::Vector3::UNIT_Y), Ogre::Vector3::UNIT_SCALE, "");
    }
}

void BM_MergeAddMesh(benchmark::State& state)
{
    engine();
    const auto mesh = grid();
    for (auto _ : state) {
        // Held by pointer so that it can be destroyed while the clock is stopped. Each iteration
        // needs a new one, or the pieces of the last would still be in it.
        auto merge = std::make_unique<Kest::MergeMesh>();
        fill(*merge, mesh);
        // Closing the update and freeing the merge are left out of the time, which covers
        // construction, BeginUpdate and the 400 AddMesh calls.
        state.PauseTiming();
        merge->EndUpdate(false);
        merge.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCopies * kColumns * kRows);
}
BENCHMARK(BM_MergeAddMesh)->Unit(benchmark::kMillisecond);

void BM_MergeEndUpdate(benchmark::State& state)
{
    engine();
    const auto mesh = grid();
    for (auto _ : state) {
        // Filling happens with the clock stopped, so the time covers EndUpdate on a merge that has
        // built nothing yet.
        state.PauseTiming();
        auto merge = std::make_unique<Kest::MergeMesh>();
        fill(*merge, mesh);
        state.ResumeTiming();
        benchmark::DoNotOptimize(merge->EndUpdate(false));
        state.PauseTiming();
        merge.reset();
        state.ResumeTiming();
    }
    // Per copy: 1,000 vertices of 24 bytes, 2,000 coordinate pairs of 8 and 5,616 indices of 4, or
    // 62,464 bytes. BM_WriteSameBytes counts the same total, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * kCopies *
                            std::int64_t(mesh->m_Vertices.size() * 24 + mesh->m_TexCoords.size() * 8 +
                                         mesh->m_Indices.size() * 4));
}
BENCHMARK(BM_MergeEndUpdate)->Unit(benchmark::kMillisecond);

// Another update with nothing changed: every buffer is rebuilt, no normal is.
void BM_MergeEndUpdateAgain(benchmark::State& state)
{
    engine();
    const auto mesh = grid();
    Kest::MergeMesh merge;
    fill(merge, mesh);
    // The first rebuild, with its normal merging, is done before the loop so that it doesn't
    // count.
    merge.EndUpdate(false);
    for (auto _ : state) {
        merge.BeginUpdate();
        benchmark::DoNotOptimize(merge.EndUpdate(false));
    }
}
BENCHMARK(BM_MergeEndUpdateAgain)->Unit(benchmark::kMillisecond);

// What EndUpdate writes, prepared beforehand, written into new buffers of the same kind.
void BM_WriteSameBytes(benchmark::State& state)
{
    engine();
    const auto mesh = grid();
    std::vector<Kest::PosNormalVB> vertices;
    std::vector<Ogre::Vector2> uvs;
    std::vector<std::uint32_t> indices;
    for (int i = 0; i < kCopies; ++i) {
        // Indices of a copy are relative to its own first vertex and must be shifted: index 41 of
        // the third copy becomes 2,041. The highest ones pass 65,535, hence the 32-bit index
        // buffer below.
        const auto start = static_cast<std::uint32_t>(vertices.size());
        vertices.insert(vertices.end(), mesh->m_Vertices.begin(), mesh->m_Vertices.end());
        uvs.insert(uvs.end(), mesh->m_TexCoords.begin(), mesh->m_TexCoords.end());
        for (std::uint32_t index : mesh->m_Indices) {
            indices.push_back(index + start);
        }
    }
    Ogre::HardwareBufferManager& buffers = Ogre::HardwareBufferManager::getSingleton();
    for (auto _ : state) {
        // The buffers are created and released inside the loop, so the time includes both. The 24
        // bytes are a position and a normal of three floats each, which is how PosNormalVB has to
        // be laid out for the plain copy below.
        auto vertexBuffer = buffers.createVertexBuffer(24, vertices.size(),
                                                       Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        auto uvBuffer = buffers.createVertexBuffer(16, vertices.size(),
                                                   Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        auto indexBuffer = buffers.createIndexBuffer(Ogre::HardwareIndexBuffer::IT_32BIT, indices.size(),
                                                     Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        // The last argument lets the driver discard the old contents, which is fine because each
        // write covers its whole buffer.
        vertexBuffer->writeData(0, vertices.size() * 24, vertices.data(), true);
        uvBuffer->writeData(0, uvs.size() * 8, uvs.data(), true);
        indexBuffer->writeData(0, indices.size() * 4, indices.data(), true);
    }
    state.SetBytesProcessed(state.iterations() *
                            std::int64_t(vertices.size() * 24 + uvs.size() * 8 + indices.size() * 4));
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond);

std::vector<Ogre::TexturePtr>& sixtyFourTextures()
{
    // Kept between calls, since the benchmark library may run a function several times and both
    // atlas benchmarks use these textures.
    static std::vector<Ogre::TexturePtr> textures;
    if (textures.empty()) {
        // The colours take the base-4 digits of i, so all 64 differ: 27 has the digits 3, 2 and 1,
        // giving red 1, green 2/3 and blue 1/3.
        for (int i = 0; i < 64; ++i) {
            textures.push_back(GeometryTest::solidTexture(
                "bench" + std::to_string(i), 128, 128,
                Ogre::ColourValue(float(i % 4) / 3, float(i / 4 % 4) / 3, float(i / 16) / 3)));
        }
    }
    return textures;
}

// 64 textures of 128x128 into a fresh atlas: the size search, the read-back of every
// texture, one upload of 1024x1024 and the mipmaps.
void BM_AtlasUpdate(benchmark::State& state)
{
    engine();
    const auto& textures = sixtyFourTextures();
    for (auto _ : state) {
        // The textures cover 64 * 128 * 128 pixels, exactly the area of 1024x1024. A new atlas in
        // each iteration means nothing is already packed; its destruction is timed too.
        Kest::TextureAtlas atlas("BenchAtlas", 1024);
        atlas.BeginUpdate();
        for (const Ogre::TexturePtr& texture : textures) {
            atlas.Addtexture(texture);
        }
        atlas.EndUpdate();
        benchmark::DoNotOptimize(atlas.getTexture());
    }
}
BENCHMARK(BM_AtlasUpdate)->Unit(benchmark::kMillisecond);

// 64 materials of one fingerprint registered and packed, then dropped again.
void BM_AtlasGroupUpdate(benchmark::State& state)
{
    engine();
    const auto& textures = sixtyFourTextures();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        names.push_back("BenchMaterial" + std::to_string(i));
        // Materials stay in the manager after a run, and creating one under a taken name throws,
        // so a repeated run reuses them.
        if (!Ogre::MaterialManager::getSingleton().resourceExists(names.back(), "General")) {
            Ogre::MaterialPtr material =
                Ogre::MaterialManager::getSingleton().create(names.back(), "General");
            // The materials differ in their texture alone, which gives them one fingerprint and
            // lets them share an atlas.
            material->getTechnique(0)->getPass(0)->createTextureUnitState(textures[i]->getName());
        }
    }
    // Does nothing when told of changes, so the time is the group's own.
    struct Listener : Kest::TextureAtlasGroup::Listener {
        virtual ~Listener() = default;
        void UVChanged(const Kest::AString&) override {}
    } listener;
    Kest::TextureAtlasGroup& group = Kest::TextureAtlasGroup::getSingleton();
    for (auto _ : state) {
        // One update spans all 64 materials, because the group repacks when the outermost update
        // closes.
        group.BeginUpdate();
        for (const std::string& name : names) {
            group.AddMaterial(name, &listener);
        }
        group.EndUpdate();
        state.PauseTiming();
        group.BeginUpdate();
        // Dropping the materials is not timed. It makes the next iteration pack from scratch, and
        // it leaves the group with no pointer to the local listener when the function returns.
        group.ClearMaterial(&listener);
        group.EndUpdate();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AtlasGroupUpdate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
