// The particle pool.
#include "effects/particles.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "app/maths.h"
#include "base/mem.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

// Reads the sign from the raw bits rather than testing life < 0, since -0.0 < 0 is false although
// -0.0 must count as free. The vector path makes the same decision with an integer compare.
bool IsFree(float life) {
    uint32_t bits;
    std::memcpy(&bits, &life, sizeof bits);
    return (bits >> 31) != 0;
}

// Gives Particles_Draw something to call before a client sets its callback, so the loop there
// needs no null test.
void DrawNothing(Particle*, void*) {}

}  // namespace

ParticleSystem* Particles_Create(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    // Keeps the byte count below from wrapping. With a 32-bit size_t and 40-byte slots, capacities
    // above 107374182 are refused; with a 64-bit size_t the test cannot fail.
    if (static_cast<uint64_t>(capacity) > SIZE_MAX / sizeof(Particle)) return nullptr;
    ParticleSystem* system = static_cast<ParticleSystem*>(Mem_Alloc(sizeof(ParticleSystem)));
    if (!system) return nullptr;
    // Zero slots still get a block of their own, so that the array is never null.
    Particle* particles = static_cast<Particle*>(
        Mem_Alloc(static_cast<size_t>(capacity > 0 ? capacity : 1) * sizeof(Particle)));
    if (!particles) {
        Mem_Free(system);
        return nullptr;
    }
    system->capacity = capacity;
    system->particles = particles;
    system->drawCallback = DrawNothing;
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    Transform_Set(&system->view, zero, zero);
    // Every field gets a value here, so nothing depends on what the allocator left in the block.
    for (int32_t i = 0; i < capacity; ++i) {
        Particle& p = particles[i];
        p.life = -1.0f;
        p.position[0] = p.position[1] = p.position[2] = 0.0f;
        p.velocity[0] = p.velocity[1] = p.velocity[2] = 0.0f;
        p.screenX = p.screenY = 0;
        p.initialLife = 0.0f;
    }
    return system;
}

void Particles_Destroy(ParticleSystem* system) {
    if (!system) return;
    Mem_Free(system->particles);
    Mem_Free(system);
}

Particle* Particles_FindFree(ParticleSystem* system) { return Particles_FindFreeFrom(system, 0); }

// A linear scan that reserves nothing: until the caller writes a non-negative life, the next
// search from the same index returns the same slot. A negative first starts at 0, and one at or
// past the capacity gives null.
Particle* Particles_FindFreeFrom(ParticleSystem* system, int32_t first) {
    Particle* particles = system->particles;
    for (int32_t i = first < 0 ? 0 : first; i < system->capacity; ++i) {
        if (IsFree(particles[i].life)) return &particles[i];
    }
    return nullptr;
}

bool Particle_IsFree(const Particle* particle) { return IsFree(particle->life); }

namespace {

struct View {
    float r00, r01, r02, r10, r11, r12, r20, r21, r22;
    float tx, ty, tz;
    float cx, cy;
};

// The scalar form, for slots left over from groups of four. With an identity view and centre (160,
// 100), a particle moved to (1, 2, 4) has f = 64 and lands at column 224, row -28. Nothing is
// clipped, so the draw callback can receive positions off the screen. Any change to the arithmetic
// or its order must be made in UpdateFour too, or a particle's path would depend on its slot
// index.
void UpdateOne(Particle& p, float dt, const View& v) {
    if (IsFree(p.life)) return;
    const float x = p.position[0] + p.velocity[0] * dt;
    const float y = p.position[1] + p.velocity[1] * dt;
    const float z = p.position[2] + p.velocity[2] * dt;
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    // With life 0.25 and dt 0.5 the result is -0.25: the slot is projected below, but
    // Particles_Draw then skips it and it can be reused. A life equal to dt ends at +0 and stays
    // live for one more update.
    p.life -= dt;

    const float vx = x * v.r00 + y * v.r10 + z * v.r20 + v.tx;
    const float vy = x * v.r01 + y * v.r11 + z * v.r21 + v.ty;
    const float vz = x * v.r02 + y * v.r12 + z * v.r22 + v.tz;
    if (vz <= 0.0f) return;  // at or behind the viewer: keep the last screen position
    const float f = 256.0f * (1.0f / vz);
    // A particle just in front of the viewer projects beyond 32 bits and lands at INT32_MIN.
    p.screenX = Math_Truncate(vx * f + v.cx);
    // View y points up while screen rows count downward, hence the negated vy.
    p.screenY = Math_Truncate(-vy * f + v.cy);
}

#if defined(__SSE2__) || defined(__x86_64__)
// UpdateFour addresses fields by float index: slot n starts at f + 10n, with position at 0 to 2,
// velocity at 3 to 5, the screen position at 6 and 7, life at 8 and initialLife at 9. This checks
// only the size; reordering the fields would pass it and still break the loads and stores.
static_assert(sizeof(Particle) == 40, "four slots are ten vectors");

// Each mask lane must be all ones or all zeros, as the compares produce; the choice is made bit by
// bit.
__m128 Select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// Four consecutive slots at once: the same operations in the same order as UpdateOne, lane by
// lane, so the results are the same bits. A free lane, and the screen position of a lane at or
// behind the viewer, are stored back exactly as they were read.
void UpdateFour(Particle* p, float dt, const View& v) {
    float* f = reinterpret_cast<float*>(p);
    __m128 px = _mm_loadu_ps(f + 0), py = _mm_loadu_ps(f + 10), pz = _mm_loadu_ps(f + 20), vx = _mm_loadu_ps(f + 30);
    _MM_TRANSPOSE4_PS(px, py, pz, vx);  // rows: px, py, pz, vx of slots 0 … 3
    // sx and sy are integers carried in float registers. They are only shuffled and masked, never
    // used in float arithmetic, so their bits survive.
    __m128 vy = _mm_loadu_ps(f + 4), vz = _mm_loadu_ps(f + 14), sx = _mm_loadu_ps(f + 24), sy = _mm_loadu_ps(f + 34);
    _MM_TRANSPOSE4_PS(vy, vz, sx, sy);
    // Life and initialLife are fetched as 8-byte pairs, two slots to a vector. A full 16-byte load
    // at f + 38 would run past the fourth slot, and past the array when that slot is the last.
    const __m128 c01 = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + 8))),
                                    reinterpret_cast<const __m64*>(f + 18));
    const __m128 c23 = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + 28))),
                                    reinterpret_cast<const __m64*>(f + 38));
    const __m128 life = _mm_shuffle_ps(c01, c23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 initialLife = _mm_shuffle_ps(c01, c23, _MM_SHUFFLE(3, 1, 3, 1));

    // As a signed integer, a float with a clear sign bit is greater than -1, so +0 is live, while
    // -0.0 is the lowest integer and counts as free.
    const __m128 live = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_castps_si128(life), _mm_set1_epi32(-1)));
    const __m128 d = _mm_set1_ps(dt);
    const __m128 x = _mm_add_ps(px, _mm_mul_ps(vx, d));
    const __m128 y = _mm_add_ps(py, _mm_mul_ps(vy, d));
    const __m128 z = _mm_add_ps(pz, _mm_mul_ps(vz, d));
    const __m128 newLife = _mm_sub_ps(life, d);
    const __m128 tx = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(v.r00)), _mm_mul_ps(y, _mm_set1_ps(v.r10))),
                                            _mm_mul_ps(z, _mm_set1_ps(v.r20))), _mm_set1_ps(v.tx));
    const __m128 ty = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(v.r01)), _mm_mul_ps(y, _mm_set1_ps(v.r11))),
                                            _mm_mul_ps(z, _mm_set1_ps(v.r21))), _mm_set1_ps(v.ty));
    const __m128 tz = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(v.r02)), _mm_mul_ps(y, _mm_set1_ps(v.r12))),
                                            _mm_mul_ps(z, _mm_set1_ps(v.r22))), _mm_set1_ps(v.tz));
    // Not "z' <= 0" (a z' that is no number is projected, as in UpdateOne), and only when live.
    const __m128 project = _mm_and_ps(live, _mm_cmpnle_ps(tz, _mm_setzero_ps()));
    // Computed for all four lanes, even where tz is zero or negative; the project mask discards
    // those results afterwards.
    const __m128 scale = _mm_mul_ps(_mm_set1_ps(256.0f), _mm_div_ps(_mm_set1_ps(1.0f), tz));
    const __m128 negY = _mm_xor_ps(ty, _mm_set1_ps(-0.0f));
    // cvttps2dq gives 0x80000000 for what does not fit, as the scalar conversion does.
    const __m128 newSx = _mm_castsi128_ps(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(tx, scale), _mm_set1_ps(v.cx))));
    const __m128 newSy = _mm_castsi128_ps(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(negY, scale), _mm_set1_ps(v.cy))));

    // Position and life follow the live mask, the screen position the narrower project mask: a
    // live particle behind the viewer still moves and ages. Velocity needs no selection because it
    // is never changed.
    px = Select(live, x, px);
    py = Select(live, y, py);
    pz = Select(live, z, pz);
    sx = Select(project, newSx, sx);
    sy = Select(project, newSy, sy);
    const __m128 lifeOut = Select(live, newLife, life);

    // Transposing again restores the slot layout, so each vector goes back to the offset it was
    // loaded from.
    _MM_TRANSPOSE4_PS(px, py, pz, vx);
    _mm_storeu_ps(f + 0, px);
    _mm_storeu_ps(f + 10, py);
    _mm_storeu_ps(f + 20, pz);
    _mm_storeu_ps(f + 30, vx);
    _MM_TRANSPOSE4_PS(vy, vz, sx, sy);
    _mm_storeu_ps(f + 4, vy);
    _mm_storeu_ps(f + 14, vz);
    _mm_storeu_ps(f + 24, sx);
    _mm_storeu_ps(f + 34, sy);
    // Interleaving rebuilds the life and initialLife pairs: o01 holds those of slots 0 and 1, o23
    // those of slots 2 and 3.
    const __m128 o01 = _mm_unpacklo_ps(lifeOut, initialLife);
    const __m128 o23 = _mm_unpackhi_ps(lifeOut, initialLife);
    _mm_storel_pi(reinterpret_cast<__m64*>(f + 8), o01);
    _mm_storeh_pi(reinterpret_cast<__m64*>(f + 18), o01);
    _mm_storel_pi(reinterpret_cast<__m64*>(f + 28), o23);
    _mm_storeh_pi(reinterpret_cast<__m64*>(f + 38), o23);
}
#define VORN_PARTICLES_SSE2 1
#endif

}  // namespace

// The view is copied once at the start, so it must be set before this call. With 10 slots, two
// groups of four cover 0 to 7 and UpdateOne takes 8 and 9; without SSE2, UpdateOne takes them all.
void Particles_Update(ParticleSystem* system, float dt, uint32_t centreX, uint32_t centreY) {
    const float (&r)[3][3] = system->view.rotation;
    const float* t = system->view.translation;
    const View view = {r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2],
                       t[0], t[1], t[2], static_cast<float>(centreX), static_cast<float>(centreY)};
    Particle* particles = system->particles;
    const int32_t count = system->capacity;
    int32_t i = 0;
#if VORN_PARTICLES_SSE2
    for (; i + 4 <= count; i += 4) UpdateFour(particles + i, dt, view);
#endif
    for (; i < count; ++i) UpdateOne(particles[i], dt, view);
}

// The callback is read once, so replacing it from inside a draw takes effect at the next call.
// Life is tested just before each slot's turn, so a callback that changes a later slot's life
// affects this same pass.
void Particles_Draw(ParticleSystem* system, void* target) {
    Particle* particles = system->particles;
    const ParticleDrawCallback draw = system->drawCallback;
    for (int32_t i = 0; i < system->capacity; ++i) {
        if (!IsFree(particles[i].life)) draw(&particles[i], target);
    }
}

// Angles are scaled from degrees to radians first. For (0, 0, 90), apart from rounding, row 0
// becomes (0, -1, 0) and row 1 (1, 0, 0), so the point (1, 0, 0) turns to (0, -1, 0). The
// translation is added after the rotation and is therefore in view space: a positive third
// component pushes the points away from the viewer.
void Transform_Set(Transform* transform, const float angles[3], const float translation[3]) {
    const float a = angles[0] * 0.017453292f;
    const float b = angles[1] * 0.017453292f;
    const float c = angles[2] * 0.017453292f;
    const float sa = Math_SinRounded(a), ca = Math_CosRounded(a);
    const float sb = Math_SinRounded(b), cb = Math_CosRounded(b);
    const float sc = Math_SinRounded(c), cc = Math_CosRounded(c);
    float (&m)[3][3] = transform->rotation;
    m[0][0] = cc * cb;
    m[0][1] = -sc * cb;
    m[0][2] = -sb;
    m[1][0] = sc * ca - sa * cc * sb;
    m[1][1] = sc * sb * sa + cc * ca;
    m[1][2] = -sa * cb;
    m[2][0] = cc * sb * ca + sc * sa;
    m[2][1] = sa * cc - sc * sb * ca;
    m[2][2] = ca * cb;
    transform->translation[0] = translation[0];
    transform->translation[1] = translation[1];
    transform->translation[2] = translation[2];
}
