#pragma once
// Whole Kotlin files the reader's tests read, written in the Kotlin that
// Debian's compiler takes, so that one test can compile them all.

#include <string_view>

namespace qv_arch::code::kotlin::fixtures {

struct Fixture {
  std::string_view name;
  std::string_view text;
};

inline constexpr std::string_view ORDERS = R"(package shop.orders

interface Repository {
    fun find(id: Int): Order?
    val size: Int
}

data class Order(val id: Int, val note: String)

class Orders(private val repository: Repository) : Repository by repository {
    companion object {
        const val LIMIT = 10
        fun empty(): Orders = Orders(Memory())
    }

    object Factory {
        fun make(repository: Repository) = Orders(repository)
    }

    fun first(): Order? = repository.find(1)
}

class Memory : Repository {
    override fun find(id: Int): Order? = null
    override val size: Int get() = 0
}
)";

inline constexpr std::string_view LABELS = R"(package shop.text

class Label(val text: String)

fun Label.shout(times: Int): String = text.toUpperCase().repeat(times)

private val Label.size: Int
    get() = text.length

fun String.plain(): String = this

fun <T> T.echo(): T = this
)";

inline constexpr std::string_view DOORS = R"(package shop.doors

class Door {
    fun `is open`(): Boolean = true
    val `when`: Int = 1
}

fun `make door`(): Boolean = Door().`is open`()
)";

inline constexpr Fixture ALL[]{{"Orders.kt", ORDERS}, {"Labels.kt", LABELS}, {"Doors.kt", DOORS}};

}  // namespace qv_arch::code::kotlin::fixtures
