use std::fmt::Display;
use crate::shapes::{Shape, Named as Label};

#[derive(Clone, Copy, serde::Serialize)]
pub struct Point { x: i32, y: i32 }

pub trait Measured: Label {
    fn size(&self) -> usize;
}

impl Point {
    pub fn norm(&self) -> i32 {
        if self.x > self.y && self.x > 0 { self.x } else { self.y }
    }
}

impl Shape for Point {
    fn area(&self, scale: Scale) -> f64 { let p = Point::new(); serde_json::to_string(&p); 0.0 }
}

bitflags! {
    pub(crate) struct Flags: u8 { const A = 1; }
}

fn helper(values: &[i32]) -> i32 {
    values.iter().map(|v| v * 2).sum()
}

#[cfg(test)]
mod tests {
    #[test]
    fn adds() { assert_eq!(1 + 1, 2); }
}
