pub struct Point { x: i32, y: i32 }

impl Point {
    pub fn norm(&self) -> i32 {
        if self.x > self.y && self.x > 0 { self.x } else { self.y }
    }
}

fn helper(values: &[i32]) -> i32 {
    values.iter().map(|v| v * 2).sum()
}

#[cfg(test)]
mod tests {
    #[test]
    fn adds() { assert_eq!(1 + 1, 2); }
}
